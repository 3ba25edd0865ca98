// The module behind the codec helper (util/codec.cpp): ICU's converters and case folding.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>

#include "util/module.h"

// A converter for one character set and direction that skips (mode 0), stops at (mode 1) or,
// towards Unicode, puts U+FFFD in place of (mode 2) what it cannot convert; null when the
// character set is unknown.
TAVRIN_MODULE_EXPORT void* tavrin_icu_open(const char* charset, int mode, int from_unicode)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(charset, &status);
    if (U_FAILURE(status) || !c) {
        if (c) ucnv_close(c);
        return nullptr;
    }
    status = U_ZERO_ERROR;
    if (from_unicode)
        ucnv_setFromUCallBack(c, mode == 1 ? UCNV_FROM_U_CALLBACK_STOP : UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr,
                              nullptr, &status);
    else
        ucnv_setToUCallBack(c,
                            mode == 1   ? UCNV_TO_U_CALLBACK_STOP
                            : mode == 2 ? UCNV_TO_U_CALLBACK_SUBSTITUTE
                                        : UCNV_TO_U_CALLBACK_SKIP,
                            nullptr, nullptr, nullptr, &status);
    return c;
}

TAVRIN_MODULE_EXPORT void tavrin_icu_close(void* c) { ucnv_close(static_cast<UConverter*>(c)); }

TAVRIN_MODULE_EXPORT void tavrin_icu_reset(void* c) { ucnv_reset(static_cast<UConverter*>(c)); }

TAVRIN_MODULE_EXPORT int tavrin_icu_max_char_size(void* c) { return ucnv_getMaxCharSize(static_cast<UConverter*>(c)); }

// The length written; -1 when the text cannot be converted.
TAVRIN_MODULE_EXPORT int32_t tavrin_icu_from_utf16(void* c, char* out, int32_t capacity, const char16_t* text,
                                                   int32_t length)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(static_cast<UConverter*>(c), out, capacity, reinterpret_cast<const UChar*>(text),
                                      length, &status);
    return U_FAILURE(status) ? -1 : n;
}

TAVRIN_MODULE_EXPORT int32_t tavrin_icu_to_utf16(void* c, char16_t* out, int32_t capacity, const char* bytes,
                                                 int32_t length)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        ucnv_toUChars(static_cast<UConverter*>(c), reinterpret_cast<UChar*>(out), capacity, bytes, length, &status);
    return U_FAILURE(status) ? -1 : n;
}

// Unicode simple case folding of one code point.
TAVRIN_MODULE_EXPORT int32_t tavrin_icu_fold_case(int32_t code_point)
{
    return u_foldCase(code_point, U_FOLD_CASE_DEFAULT);
}
