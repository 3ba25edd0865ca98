#include "util/written_files.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "util/fs.h"

namespace tavrin {

namespace {

std::mutex& listener_mutex()
{
    static std::mutex m;
    return m;
}

WrittenFileListener& listener()
{
    static WrittenFileListener l;
    return l;
}

}  // namespace

void set_written_file_listener(WrittenFileListener l)
{
    std::lock_guard lock(listener_mutex());
    listener() = std::move(l);
}

void note_written_file(const std::filesystem::path& file, std::optional<std::int64_t> rows)
{
    WrittenFileListener l;
    {
        std::lock_guard lock(listener_mutex());
        l = listener();
    }
    if (l) l(path_text(std::filesystem::absolute(file)), rows);
}

void CsvRecordCounter::feed(std::string_view bytes)
{
    if (bytes.empty()) return;
    // a quote byte never occurs inside a multi-byte character of the output encodings; between
    // quotes only the line ends outside them are counted, both found a block at a time
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        const char* stop = quote ? quote : end;
        if (!in_quotes_) line_ends_ += std::count(p, stop, '\n');
        if (!quote) break;
        in_quotes_ = !in_quotes_;
        p = quote + 1;
    }
    open_line_ = bytes.back() != '\n' || in_quotes_;
}

}  // namespace tavrin
