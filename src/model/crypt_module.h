#pragma once
// The module behind password protection: AES-128-CBC through OpenSSL's libcrypto, in a
// module of its own loaded the first time a process protects or reads a password, so that a
// task's process that never does maps no libcrypto.
#include <cstddef>

namespace tavrin::crypt_module {

enum Result : int { Ok = 0, InitFailed = 1, CipherFailed = 2 };
// AES-128-CBC over whole blocks, without padding, key and initial vector the same 16 bytes;
// `out` has room for `size` bytes.
using AesFn = int (*)(const unsigned char* key, const unsigned char* in, size_t size, unsigned char* out, int encrypt);
inline constexpr const char* aes_symbol = "tavrin_aes_128_cbc";
// SHA-256 over bytes given in pieces: a new state (nullptr when none can be made), its
// updates, and the final digest (32 bytes), which frees the state.
using Sha256NewFn = void* (*)();
using Sha256UpdateFn = int (*)(void* state, const unsigned char* data, size_t size);
using Sha256FinalFn = int (*)(void* state, unsigned char* digest);
inline constexpr const char* sha256_new_symbol = "tavrin_sha256_new";
inline constexpr const char* sha256_update_symbol = "tavrin_sha256_update";
inline constexpr const char* sha256_final_symbol = "tavrin_sha256_final";

}  // namespace tavrin::crypt_module
