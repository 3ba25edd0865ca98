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
    // a quote byte never occurs inside a multi-byte character of the output encodings, so a
    // piece without one only needs its line ends counted
    if (!in_quotes_ && std::memchr(bytes.data(), '"', bytes.size()) == nullptr) {
        line_ends_ += std::count(bytes.begin(), bytes.end(), '\n');
    } else {
        for (char c : bytes) {
            if (c == '"') in_quotes_ = !in_quotes_;
            else if (c == '\n' && !in_quotes_) ++line_ends_;
        }
    }
    open_line_ = bytes.back() != '\n' || in_quotes_;
}

}  // namespace tavrin
