/*
 * Builds a CSV file in a temporary file and puts it in the target's place only on commit. Rows are
 * encoded into a buffer that goes to disk once it reaches csv_write_block, and the stream may be
 * closed between writes and reopened for appending. The first failed write is remembered and makes
 * later writes and the commit fail. A writer destroyed before commit removes its temporary file.
 */
#include "util/csv_writer.h"

#include <cstring>

#include <cerrno>
#include <system_error>

#include "util/codec.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

// Quotes without checking for need, doubling inner quotes: a"b becomes "a""b".
void append_quoted_csv_field(std::string& out, std::string_view field)
{
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_csv_line(std::string& out, const std::vector<std::optional<std::string>>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        // A missing value leaves nothing between its commas: a, none, b gives a,,b.
        if (fields[i]) append_csv_field(out, *fields[i]);
    }
    out += "\r\n";
}

std::string encode_for_file(std::string_view utf8, const std::string& charset)
{
    // Pure ASCII is returned as it stands, without a converter; otherwise characters the set lacks
    // are dropped.
    if (!has_non_ascii(utf8)) return std::string(utf8);
    return encode_text(utf8, charset, false);
}

CsvFileWriter::CsvFileWriter(const std::string& path, std::string charset, bool append_to_existing)
    : path_(path), target_(fs_path(path)), charset_(std::move(charset))
{
    temp_ = temp_path_for(target_);
    // Appending works on a copy, so the target keeps its old content until commit; a missing
    // target starts empty.
    if (append_to_existing && fs::exists(target_)) fs::copy_file(target_, temp_, fs::copy_options::overwrite_existing);
    open_stream(append_to_existing);
}

CsvFileWriter::~CsvFileWriter()
{
    if (!done_) abandon();
}

void CsvFileWriter::open_stream(bool append)
{
    errno = 0;
    out_.open(temp_, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out_) {
        // Streams give no error code of their own, so errno is used, with EACCES when it was not
        // set.
        int err = errno ? errno : EACCES;
        out_.clear();
        throw fs::filesystem_error("open", target_, std::error_code(err, std::generic_category()));
    }
}

void CsvFileWriter::write_row(const std::vector<std::optional<std::string>>& fields)
{
    std::string line;
    append_csv_line(line, fields);
    buffer_ += encode_for_file(line, charset_);
    if (buffer_.size() >= csv_write_block) flush_buffer();
}

void CsvFileWriter::write_row(const std::vector<std::string>& fields)
{
    // Each value counts as present, so an empty string still passes through append_csv_field.
    std::vector<std::optional<std::string>> f(fields.begin(), fields.end());
    write_row(f);
}

// The bytes must already be in the file's character set; nothing is encoded here.
void CsvFileWriter::write_raw(std::string_view bytes)
{
    if (bytes.size() >= csv_write_block) {  // a large block goes out as it stands, after what is buffered
        if (!buffer_.empty()) flush_buffer();
        if (!write_out(bytes)) fail_write();
        return;
    }
    buffer_ += bytes;
    if (buffer_.size() >= csv_write_block) flush_buffer();
}

void CsvFileWriter::flush_buffer()
{
    const bool written = write_out(buffer_);
    // Cleared before the failure is thrown, so the same bytes are not written twice.
    buffer_.clear();
    if (!written) fail_write();
}

bool CsvFileWriter::write_out(std::string_view bytes)
{
    if (!failure_.empty()) throw WriteError(failure_);
    // The stream may have been closed after the last write; append mode keeps what is already
    // there.
    if (!out_.is_open()) open_stream(true);
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed at once, so that a full disk shows up in this call and not in a later one.
    if (out_) out_.flush();
    flushed_ += bytes.size();
    if (rows_counted_) rows_.feed(bytes);
    if (!out_) return false;
    if (!keep_open_) out_.close();
    return true;
}

void CsvFileWriter::fail_write()
{
    // Read first, because building the message could change errno.
    const int err = errno;
    // a failed file stays failed: every later write and the commit fail the same way
    failure_ = err ? format("写入文件失败：{}（{}）", path_, std::strerror(err)) : format("写入文件失败：{}", path_);
    throw WriteError(failure_);
}

// `size` counts written and buffered bytes together. With 100 written and 50 buffered, 120 keeps
// 20 in the buffer, while 80 drops the buffer and cuts the file. A size past the end changes
// nothing.
void CsvFileWriter::truncate_to(size_t size)
{
    if (!failure_.empty()) throw WriteError(failure_);
    if (size >= flushed_) {
        buffer_.resize(std::min(buffer_.size(), size - flushed_));
        return;
    }
    buffer_.clear();
    out_.close();
    // The counter cannot take bytes back, so commit counts again from the file.
    rows_counted_ = false;
    fs::resize_file(temp_, size);
    flushed_ = size;
    open_stream(true);
}

void CsvFileWriter::set_keep_open(bool keep_open)
{
    keep_open_ = keep_open;
    if (!keep_open_ && out_.is_open()) suspend();
}

void CsvFileWriter::suspend()
{
    flush_buffer();
    if (out_.is_open()) out_.close();
}

void CsvFileWriter::commit()
{
    // Even with an empty buffer this throws an earlier failure, so a failed file does not reach
    // the target.
    flush_buffer();
    if (out_.is_open()) {
        errno = 0;
        out_.close();
        // Closing can still report an error, which must stop the commit.
        if (out_.fail()) fail_write();
    }
    if (!rows_counted_) {
        rows_ = CsvRecordCounter();
        std::ifstream in(temp_, std::ios::binary);
        std::string block(csv_write_block, '\0');
        // The last block is usually short and fails the read, so gcount decides whether it holds
        // data.
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
            rows_.feed(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
        rows_counted_ = true;
    }
    std::error_code ec;
    if (!commit_temp_file(temp_, target_, ec, WrittenAs::Output, rows_.data_rows())) {
        // Set on failure too, so the destructor does not call abandon().
        done_ = true;
        throw fs::filesystem_error("rename", temp_, target_, std::make_error_code(std::errc::permission_denied));
    }
    done_ = true;
}

void CsvFileWriter::abandon()
{
    out_.close();
    std::error_code ec;
    // The error code form does not throw, which matters because the destructor comes through here.
    fs::remove(temp_, ec);
    done_ = true;
}

}  // namespace tavrin
