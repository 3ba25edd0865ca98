/*
 * Encodes three bytes at a time into four characters and pads the rest with '=', without line
 * breaks.
 */
#pragma once
// Base64 of bytes, for building MIME fixtures in tests.
#include <string>

namespace tavrin::test {

inline std::string b64(const std::string& bytes)
{
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Without the step through unsigned char, bytes from 0x80 up could turn negative and spoil the
    // table index.
    auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // One byte left: "M" (77) gives indices 19 and 16, so "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned v = byte(i) << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace tavrin::test
