/*
 * Captures up to 32 return addresses of the calling thread and names them through the symbol
 * helper, falling back to the bare address where no name is found.
 */
#include "platform/stacktrace.h"

#include "platform/win_text.h"

#include <dbghelp.h>

#include <cstdio>
#include <mutex>

namespace tavrin::platform {

std::vector<std::string> capture_stack(int skip)
{
    void* frames[32];
    const USHORT n = ::RtlCaptureStackBackTrace(0, 32, frames, nullptr);
    std::vector<std::string> out;
    // the symbol helper is not thread-safe: one caller at a time
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    HANDLE process = ::GetCurrentProcess();
    // Set up once per process, on the first call and under the lock; if it fails, each later call
    // lists addresses only.
    static const bool symbols = ::SymInitialize(process, nullptr, TRUE) != FALSE;
    // SYMBOL_INFO ends in a name of variable length; the extra 256 bytes make room for the 255
    // characters allowed below.
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 256];
    for (int i = skip; i < static_cast<int>(n); ++i) {
        const auto address = reinterpret_cast<DWORD64>(frames[i]);
        char line[512];
        auto* info = reinterpret_cast<SYMBOL_INFO*>(storage);
        info->SizeOfStruct = sizeof(SYMBOL_INFO);
        info->MaxNameLen = 255;
        DWORD64 offset = 0;
        if (symbols && ::SymFromAddr(process, address, &offset, info))
            std::snprintf(line, sizeof line, "%s+0x%llx [0x%llx]", info->Name, static_cast<unsigned long long>(offset),
                          static_cast<unsigned long long>(address));
        else std::snprintf(line, sizeof line, "[0x%llx]", static_cast<unsigned long long>(address));
        out.emplace_back(line);
    }
    return out;
}

}  // namespace tavrin::platform
