/*
 * Turns stored passwords into lowercase hex and back, and computes file digests; the cipher and
 * hash functions are looked up in a separate module. Encryption encodes the text as GB2312, fills
 * it with zero bytes to whole 16-byte blocks, runs AES and writes hex, and try_decrypt undoes
 * these steps in reverse. The other decrypting methods differ only in how they report its failure.
 * digest_file is independent of this and hashes a file in one pass, counting CSV rows on the way
 * if asked.
 */
#include "model/crypt.h"

#include <fstream>

#include "model/crypt_module.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/module.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace {

// AES-128-CBC without padding of its own: the input is already whole blocks.
std::string aes(const std::string& input, const std::string& key, bool encrypt)
{
    // The module receives the key as a bare pointer without a length, so a shorter key would be
    // read past its end.
    if (key.size() != 16) throw Error("密钥CRYPT_KEY必须为16个字节");
    // Looked up on the first call and kept for the life of the process.
    static const auto cipher = module_entry<crypt_module::AesFn>(TAVRIN_CRYPT_MODULE, crypt_module::aes_symbol);
    std::string out(input.size(), '\0');
    const int result =
        cipher(reinterpret_cast<const unsigned char*>(key.data()), reinterpret_cast<const unsigned char*>(input.data()),
               input.size(), reinterpret_cast<unsigned char*>(out.data()), encrypt ? 1 : 0);
    if (result == crypt_module::InitFailed) throw Error("AES初始化失败");
    if (result != crypt_module::Ok) throw Error("AES运算失败");
    return out;
}

}  // namespace

std::string Crypt::key()
{
    // Read from the settings file on each call, so a changed key takes effect at once, and text
    // encrypted under the old key no longer decrypts to what it was. A missing or empty entry
    // falls back to the built-in key.
    IniFile ini = IniFile::read(app_file(sys_ini));
    auto k = ini.get("SYS", "CRYPT_KEY");
    return k && !k->empty() ? *k : std::string(default_crypt_key);
}

std::string Crypt::encrypt(const std::string& text)
{
    std::string clear = encode_text(text, "GB2312", true);
    // "abc" is 3 bytes, gets 13 zero bytes and ends as 32 hex digits. Text that already fills
    // whole blocks gets no padding.
    if (clear.size() % 16) clear.append(16 - clear.size() % 16, '\0');
    if (clear.empty()) return {};
    std::string cipher = aes(clear, key(), true);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(cipher.size() * 2);
    for (unsigned char b : cipher) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::optional<std::string> Crypt::try_decrypt(const std::string& protected_form)
{
    if (protected_form.size() % 16) {
        TLOG_ERROR("密码长度不是16的整数倍，无效！");
        return std::nullopt;
    }
    // Two hex digits make a byte, so 48 digits pass the check above but give only 24 bytes, a
    // block and a half.
    if (protected_form.size() % 32) return std::nullopt;  // not a whole number of 16-byte blocks
    std::string bytes;
    bytes.reserve(protected_form.size() / 2);
    for (size_t i = 0; i < protected_form.size(); i += 2) {
        int hi = hex_digit_value(protected_form[i]), lo = hex_digit_value(protected_form[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    std::string clear;
    try {
        clear = aes(bytes, key(), false);
    } catch (const std::exception& e) {
        TLOG_ERROR(e.what());
        return std::nullopt;
    }
    std::string text;
    try {
        text = decode_text(clear, "GB2312", true);
    } catch (const std::exception& e) {
        TLOG_ERROR("密码无效，编码问题！");
        TLOG_DEBUG(make_exception_str(e));
        return std::nullopt;
    }
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string Crypt::stored_form(const std::string& value)
{
    // A value already in protected form is kept, so storing the same value again does not encrypt
    // it twice.
    return value.empty() || is_protected_form(value) ? value : encrypt(value);
}

// A failure and an empty password both come back as an empty string; callers that must tell them
// apart use try_decrypt or decrypt_for_login.
std::string Crypt::decrypt(const std::string& protected_form) { return try_decrypt(protected_form).value_or(""); }

std::string Crypt::decrypt_for_login(const std::string& protected_form)
{
    if (protected_form.empty()) return {};  // no password stored
    auto text = try_decrypt(protected_form);
    // never log in with a password that is not the stored one
    if (!text) throw Error("存储的密码无法解密，不能登录");
    return *text;
}

bool Crypt::is_protected_form(const std::string& value)
{
    // Matches exactly what encrypt writes: one or more groups of 32 digits, in lowercase only.
    if (value.empty() || value.size() % 32) return false;
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace tavrin

namespace tavrin {

FileDigest digest_file(const std::string& path, bool count_csv_rows)
{
    static const auto start =
        module_entry<crypt_module::Sha256NewFn>(TAVRIN_CRYPT_MODULE, crypt_module::sha256_new_symbol);
    static const auto update =
        module_entry<crypt_module::Sha256UpdateFn>(TAVRIN_CRYPT_MODULE, crypt_module::sha256_update_symbol);
    static const auto finish =
        module_entry<crypt_module::Sha256FinalFn>(TAVRIN_CRYPT_MODULE, crypt_module::sha256_final_symbol);
    std::ifstream in(fs_path(path), std::ios::binary);
    if (!in) throw Error(format("无法读取文件：{}", path));
    void* state = start();
    if (!state) throw Error("SHA-256初始化失败");
    FileDigest d;
    CsvRecordCounter rows;
    std::string block(size_t(1) << 20, '\0');
    bool ok = true;
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
    // file of 2.5 MiB gives two full blocks and one of 524288 bytes, and the next read returns
    // nothing and ends the loop.
    while (ok && (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)) {
        const auto n = static_cast<size_t>(in.gcount());
        ok = update(state, reinterpret_cast<const unsigned char*>(block.data()), n) == crypt_module::Ok;
        d.bytes += static_cast<std::int64_t>(n);
        // Blocks are cut at fixed sizes, so a CSV record can begin in one call and end in the
        // next.
        if (count_csv_rows) rows.feed(std::string_view(block.data(), n));
    }
    unsigned char digest[32];
    // Taken before anything else is checked: only a loop that reached the end of the file without
    // a device error has hashed all of it.
    const bool read_whole = in.eof() && !in.bad();
    // finish is called even after a failed update. A hash failure is reported first, because it
    // also stops the loop early and would otherwise look like an unreadable file.
    if (finish(state, digest) != crypt_module::Ok || !ok) throw Error("SHA-256运算失败");
    if (!read_whole) throw Error(format("无法读取文件：{}", path));
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : digest) {
        d.sha256 += hex[c >> 4];
        d.sha256 += hex[c & 15];
    }
    if (count_csv_rows) d.csv_rows = rows.data_rows();
    return d;
}

}  // namespace tavrin
