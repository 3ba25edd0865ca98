// The module behind crypt_module.h.
#include "model/crypt_module.h"

#include <openssl/evp.h>

#include <climits>
#include <type_traits>

#include "util/module.h"

using namespace tavrin::crypt_module;

namespace {

// Frees the context on each return path of tavrin_aes_128_cbc. EVP_CIPHER_CTX_free accepts null,
// so a failed allocation needs no case of its own.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

TAVRIN_MODULE_EXPORT int tavrin_aes_128_cbc(const unsigned char* key, const unsigned char* in, size_t size,
                                            unsigned char* out, int encrypt)
{
    // With padding off only whole blocks work: 20 bytes are refused, 0 and 32 pass. The upper
    // bound keeps the cast to int below in range.
    if (size % 16 || size > INT_MAX - 16) return CipherFailed;
    CipherCtx c;
    if (!c.ctx || EVP_CipherInit_ex(c.ctx, EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0) != 1)
        return InitFailed;
    // With padding on, encrypting 16 bytes would produce 32 and overrun `out`.
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    int n1 = 0, n2 = 0;
    // The length check makes sure that the bytes put out equal the bytes taken in.
    if (EVP_CipherUpdate(c.ctx, out, &n1, in, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(c.ctx, out + n1, &n2) != 1 || static_cast<size_t>(n1 + n2) != size)
        return CipherFailed;
    return Ok;
}

TAVRIN_MODULE_EXPORT void* tavrin_sha256_new()
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1) return ctx;
    // Serves a failed allocation as well as a failed init, since freeing null does nothing.
    EVP_MD_CTX_free(ctx);
    return nullptr;
}

TAVRIN_MODULE_EXPORT int tavrin_sha256_update(void* state, const unsigned char* data, size_t size)
{
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state), data, size) == 1 ? Ok : CipherFailed;
}

TAVRIN_MODULE_EXPORT int tavrin_sha256_final(void* state, unsigned char* digest)
{
    auto* ctx = static_cast<EVP_MD_CTX*>(state);
    unsigned int n = 0;
    const bool done = EVP_DigestFinal_ex(ctx, digest, &n) == 1 && n == 32;
    // Freed on failure too, so the caller must not use or finish `state` again.
    EVP_MD_CTX_free(ctx);
    return done ? Ok : CipherFailed;
}

// the entry points have the types their users call them by
static_assert(std::is_same_v<decltype(&tavrin_aes_128_cbc), tavrin::crypt_module::AesFn>);
static_assert(std::is_same_v<decltype(&tavrin_sha256_new), tavrin::crypt_module::Sha256NewFn>);
static_assert(std::is_same_v<decltype(&tavrin_sha256_update), tavrin::crypt_module::Sha256UpdateFn>);
static_assert(std::is_same_v<decltype(&tavrin_sha256_final), tavrin::crypt_module::Sha256FinalFn>);
