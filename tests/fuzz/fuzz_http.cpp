// HTTP answers as they arrive from a service: status line, headers, and bodies by length, by
// chunks or by the close, handed over in pieces whose size the first byte sets.
#include <cstdint>
#include <string>

#include "net/http_post.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t at = 0;
    std::string buffer;
    const tavrin::HttpFill fill = [&](std::string& into) {
        if (at >= bytes.size()) return false;
        into += bytes.substr(at, piece);
        at += piece;
        return true;
    };
    try {
        // a kept connection reads answer after answer from the same bytes
        for (int answers = 0; answers < 8; ++answers) {
            bool reusable = false;
            tavrin::read_http_answer(buffer, fill, reusable);
            if (!reusable) break;
        }
    } catch (const tavrin::HttpFailure&) {}
    return 0;
}
