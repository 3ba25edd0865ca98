/*
 * Turns up to 32 return addresses of the calling thread into text.
 */
#include "platform/stacktrace.h"

#include <execinfo.h>

#include <cstdlib>

namespace tavrin::platform {

std::vector<std::string> capture_stack(int skip)
{
    void* frames[32];
    int n = ::backtrace(frames, 32);
    std::vector<std::string> out;
    char** symbols = ::backtrace_symbols(frames, n);
    if (!symbols) return out;
    for (int i = skip; i < n; ++i) out.emplace_back(symbols[i]);
    // The strings live in the same block as the array, so one free releases both.
    std::free(symbols);
    return out;
}

}  // namespace tavrin::platform
