#pragma once
// Protection of stored passwords: AES-128-CBC with zero padding over the GB2312 text,
// kept as lower-case hexadecimal text. The key is the setting CRYPT_KEY of section SYS in
// config/SYS.INI (16 characters), with a built-in default.
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

inline constexpr const char* default_crypt_key = "Vq3tLr8nPz6wKd2m";

class Crypt {
public:
    // The protected form. Error when the text cannot be encoded as GB2312 or the key
    // setting is unusable; the text is never part of the failure.
    static std::string encrypt(const std::string& text);
    // The clear text, or empty text when the form is invalid (what a dialog shows).
    static std::string decrypt(const std::string& protected_form);
    // The clear text; nullopt when the form is invalid (wrong length, not hexadecimal, not
    // text under the key in force).
    static std::optional<std::string> try_decrypt(const std::string& protected_form);
    // The password to log in with: empty for no stored password; Error when a stored one does
    // not decrypt, so that a damaged password never becomes an empty login.
    static std::string decrypt_for_login(const std::string& protected_form);
    // Whether a stored value has the shape of a protected form (lower-case hexadecimal,
    // whole 16-byte blocks); a value without it is a password kept in clear by an older file.
    static bool is_protected_form(const std::string& value);
    // A stored password as the task file keeps it: empty text and protected forms as they
    // are, a password in clear (from an older file) protected.
    static std::string stored_form(const std::string& value);
    // The key in force: config/SYS.INI [SYS] CRYPT_KEY, else the default.
    static std::string key();
};

// What a file holds, as the run history records it.
struct FileDigest {
    std::int64_t bytes = 0;
    std::string sha256;  // lower-case hexadecimal
    std::optional<std::int64_t> csv_rows;  // the records after the header, when asked to count
};
// Reads the file once for its size, its SHA-256 and, with `count_csv_rows`, its CSV records.
// Error when it cannot be read.
FileDigest digest_file(const std::string& path, bool count_csv_rows);

}  // namespace tavrin
