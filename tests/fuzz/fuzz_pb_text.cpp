// The PB brokers' text-table reader: comma-separated and "|" text, decoded or kept in its
// GB18030 bytes, record by record; and the same file converted in small pieces on two threads,
// which must give the records, or the error, of reading it in order; ASCII "|" text as plain
// splitting at every bar gives it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "collectors/pb/pb_transfer_table.h"
#include "fuzz_util.h"

namespace {

// The records as one text (or the error's), read in pieces of `piece` bytes.
std::string in_pieces(const std::string& path, tavrin::PBTextReader::Form form, const char* charset, bool raw,
                      uint64_t piece)
{
    std::string all;
    try {
        tavrin::PBTextReader reader(path, form, charset);
        if (raw) reader.keep_raw_text();
        auto record = [](tavrin::PBFieldViews& values, int, std::string& lines) {
            for (const auto& v : values) {
                lines += v ? std::string(*v) : "<none>";
                lines += '\x1f';
            }
            lines += '\x1e';
        };
        tavrin::convert_pb_text(
            reader, record, [&](std::string& lines) { all += lines; }, piece);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
    return all;
}

// "|" text of ASCII alone as lines split at every bar (empty lines left out, a CR before the
// line feed dropped), the fields joined as in_pieces joins them; none when a line has another
// number of fields than the first, or there is no first line.
std::optional<std::string> ascii_bars(const std::string& text)
{
    std::string all;
    size_t columns = 0;
    bool header = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t fields = 1;
        std::string joined;
        for (const char c : line) {
            if (c == '|') {
                ++fields;
                joined += '\x1f';
            } else {
                joined += c;
            }
        }
        if (header) {
            columns = fields;
            header = false;
            continue;
        }
        if (fields != columns) return std::nullopt;
        all += joined + "\x1f\x1e";
    }
    if (header) return std::nullopt;
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = tavrin::fuzz::input_file(data, size, "input.txt");
    for (auto form : {tavrin::PBTextReader::Csv, tavrin::PBTextReader::Bars})
        for (const char* charset : {"", "GB18030"})
            for (bool raw : {false, true}) {
                try {
                    tavrin::PBTextReader reader(path, form, charset);
                    if (raw) reader.keep_raw_text();
                    tavrin::PBFieldViews values;
                    for (int n = 0; n < 10000 && reader.next(values); ++n) {}
                } catch (const std::exception&) {}
                if (size > 4096) continue;
                const std::string whole = in_pieces(path, form, charset, raw, uint64_t(1) << 40);
                for (uint64_t piece : {1, 3, 8})
                    if (in_pieces(path, form, charset, raw, piece) != whole) std::abort();
                // ASCII "|" text: as plain splitting at every bar gives it
                const std::string text(reinterpret_cast<const char*>(data), size);
                bool ascii = size > 0;
                for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
                if (form == tavrin::PBTextReader::Bars && ascii) {
                    const std::optional<std::string> want = ascii_bars(text);
                    if (want ? whole != *want : whole.rfind("error: ", 0) != 0) std::abort();
                }
            }
    return 0;
}
