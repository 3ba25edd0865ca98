#pragma once
// The output CSV form of the collectors: comma-separated, a field quoted only when it holds
// a comma, a double quote or a line feed (inner quotes doubled), CR LF after every line,
// encoded in a given character set with unencodable characters dropped.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/exception.h"
#include "util/written_files.h"

namespace tavrin {

// A field in quotes, its quotes doubled.
void append_quoted_csv_field(std::string& out, std::string_view field);
// Appends one CSV line (UTF-8) to `out`.
void append_csv_line(std::string& out, const std::vector<std::optional<std::string>>& fields);
// One field of such a line: quoted only when it holds a comma, a double quote, a line feed or a
// carriage return.
inline void append_csv_field(std::string& out, std::string_view field)
{
    bool special = false;
    // one pass, no early exit: it vectorises. A bare CR is quoted as a line feed is, since most
    // readers end a row at either.
    for (char c : field) special |= (c == ',') | (c == '"') | (c == '\n') | (c == '\r');
    if (!special) {
        out += field;
        return;
    }
    append_quoted_csv_field(out, field);
}

// Writes a CSV file through a temporary beside it; the file appears under its name only
// when commit() succeeds, so a failure never leaves a partial file behind.
// Writing a file failed (a full disk, a size limit, a device error): the file is not
// committed, and the caller reports the cause.
class WriteError : public Error {
public:
    using Error::Error;
};

// The size of the blocks written out at once.
inline constexpr size_t csv_write_block = size_t(1) << 16;

class CsvFileWriter {
public:
    // Error (std::filesystem::filesystem_error) when the temporary file cannot be created.
    CsvFileWriter(const std::string& path, std::string charset = "GB18030", bool append_to_existing = false);
    ~CsvFileWriter();  // abandons the file unless committed
    CsvFileWriter(const CsvFileWriter&) = delete;
    CsvFileWriter& operator=(const CsvFileWriter&) = delete;

    void write_row(const std::vector<std::optional<std::string>>& fields);
    void write_row(const std::vector<std::string>& fields);
    // Writes bytes already in the file's encoding.
    void write_raw(std::string_view bytes);
    // Bytes written so far, and taking back what was written after such a point.
    size_t bytes_written() const { return flushed_ + buffer_.size(); }
    void truncate_to(size_t size);
    // Flushes and renames the file into place.
    void commit();
    // The records written after the header line; known once committed.
    std::int64_t data_rows() const { return rows_.data_rows(); }
    void abandon();
    // Closes the underlying stream for now; the next write reopens it for appending.
    void suspend();
    // With keep_open false the file is open only while a block is being written, so that
    // many writers can be in use at once.
    void set_keep_open(bool keep_open);
    const std::string& path() const { return path_; }

private:
    void flush_buffer();
    // Writes the bytes to the file; false (errno telling why) when that failed.
    bool write_out(std::string_view bytes);
    [[noreturn]] void fail_write();
    void open_stream(bool append);

    std::string path_;
    std::string failure_;  // the write failure, once one happened
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string charset_;
    std::ofstream out_;
    std::string buffer_;
    size_t flushed_ = 0;
    CsvRecordCounter rows_;  // of the bytes flushed; recounted from the file after a truncation
    bool rows_counted_ = true;
    bool keep_open_ = true;
    bool done_ = false;
};

// Encodes UTF-8 text in GB18030-like sets quickly: plain ASCII passes as it is.
std::string encode_for_file(std::string_view utf8, const std::string& charset);

}  // namespace tavrin
