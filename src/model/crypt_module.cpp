// The module behind crypt_module.h.
#include "model/crypt_module.h"

#include <openssl/evp.h>

#include <climits>
#include <type_traits>

#include "util/module.h"

using namespace tavrin::crypt_module;

namespace {

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

TAVRIN_MODULE_EXPORT int tavrin_aes_128_cbc(const unsigned char* key, const unsigned char* in, size_t size,
                                            unsigned char* out, int encrypt)
{
    if (size % 16 || size > INT_MAX - 16) return CipherFailed;
    CipherCtx c;
    if (!c.ctx || EVP_CipherInit_ex(c.ctx, EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0) != 1)
        return InitFailed;
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(c.ctx, out, &n1, in, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(c.ctx, out + n1, &n2) != 1 || static_cast<size_t>(n1 + n2) != size)
        return CipherFailed;
    return Ok;
}

// the entry points have the types their users call them by
static_assert(std::is_same_v<decltype(&tavrin_aes_128_cbc), tavrin::crypt_module::AesFn>);
