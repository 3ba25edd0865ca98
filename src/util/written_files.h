#pragma once
// What a run writes. Each output file is told, as it is committed under its final name, to the
// listener the process has set (a task's worker records it in the run history); with none set
// nothing happens. Files a run keeps for itself (a download record, a map of fake names) are
// committed as state and not told.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

enum class WrittenAs { Output, RunState };

// `rows`: a CSV file's records without its header, when its writer counted them.
using WrittenFileListener = std::function<void(const std::string& path, std::optional<std::int64_t> rows)>;
// Replaces the process's listener; an empty one stops the telling. The listener may be called
// from any thread.
void set_written_file_listener(WrittenFileListener listener);
void note_written_file(const std::filesystem::path& file, std::optional<std::int64_t> rows = std::nullopt);

// Counts the records of CSV text fed in pieces: the line ends outside double quotes, and a
// last line without one.
class CsvRecordCounter {
public:
    void feed(std::string_view bytes);
    std::int64_t records() const { return line_ends_ + (open_line_ ? 1 : 0); }
    // The records after a header line.
    std::int64_t data_rows() const { return records() > 0 ? records() - 1 : 0; }

private:
    std::int64_t line_ends_ = 0;
    bool in_quotes_ = false;
    bool open_line_ = false;
};

}  // namespace tavrin
