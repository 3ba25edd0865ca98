#pragma once
// Text codecs: every conversion between UTF-8 and another character set goes through here.
#include <string>
#include <string_view>

namespace tavrin {

// Encodes UTF-8 text in the named character set. strict: a character the set cannot
// encode is a failure (Error); otherwise such characters are dropped.
std::string encode_text(std::string_view utf8, std::string_view charset, bool strict);

// Decodes bytes of the named character set to UTF-8. strict: an invalid byte sequence is
// a failure (Error); otherwise it is dropped.
std::string decode_text(std::string_view bytes, std::string_view charset, bool strict);
// The same, with U+FFFD in place of every invalid byte sequence.
std::string decode_text_replacing(std::string_view bytes, std::string_view charset);

// UTF-8 and UTF-16 text (invalid sequences dropped).
std::u16string utf8_to_utf16(std::string_view utf8);
// The same, appended to `out` (no allocation when it has room).
void append_utf8_as_utf16(std::string_view utf8, std::u16string& out);
// Appends one code point (at most 0x10FFFF) in UTF-8.
void append_code_point(unsigned cp, std::string& out);
std::string utf16_to_utf8(std::u16string_view utf16);
void append_utf16_as_utf8(std::u16string_view utf16, std::string& out);
// Whether two UTF-16 texts are the same text regardless of case (Unicode simple case
// folding, code point by code point).
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b);

// Whether a character set of that name is known.
bool is_known_charset(std::string_view charset);

// The system's default code page: the Windows ANSI code page on Windows, the locale's
// code set elsewhere (UTF-8 when the locale names none, or only plain ASCII).
std::string system_charset();

}  // namespace tavrin
