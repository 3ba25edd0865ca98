#pragma once
// Reading a broker's text table record by record.
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collectors/pb/pb_transfer.h"
#include "util/text.h"

namespace tavrin {

// Reads a text table record by record, so that memory does not grow with the file: comma-
// separated (quoted fields may span lines) or with "|" between fields, the first line naming
// the columns. Error when the file cannot be opened, has no header line, a record does not
// decode, or a "|" line has another number of fields than the header (naming the line).
// A reader takes whole cache lines: two threads read a file side by side, each with its own.
class alignas(64) PBTextReader {
public:
    enum Form { Csv, Bars };
    // `charset`: the file's encoding; a UTF-8 byte-order mark is skipped. An empty charset:
    // UTF-8 when the file begins with the mark, else GB18030.
    PBTextReader(const std::string& path, Form form, const std::string& charset);
    const std::vector<std::string>& names() const { return names_; }
    const std::string& path() const { return path_; }
    // From here on values stay in the file's bytes when the file is in GB18030, the encoding of
    // the outputs: checked, not decoded. raw() tells whether they do.
    void keep_raw_text() { raw_ = to_lower(charset_) == "gb18030"; }
    bool raw() const { return raw_; }
    // A row's filter with its accepted values in the encoding the values come in.
    FieldFilter value_filter(const FieldFilter& filter) const;
    // The next record, values in column order (missing ones none); false at the end, or at a
    // record that starts at or past the bound. The views hold until the next call.
    bool next(PBFieldViews& values);

    // Reading a part of the file: where the next record starts, the lines read so far, and a
    // bound that next() stops at (no bound and no limit at first).
    uint64_t offset() const { return base_ + pos_; }
    size_t line() const { return line_; }
    // Reading past `limit` fails (Error): for a reader that may have begun inside a record.
    void set_bound(uint64_t bound, uint64_t limit = UINT64_MAX)
    {
        bound_ = bound;
        limit_ = limit;
    }
    // Goes on at `offset`, a record's start, with `line` lines read before it.
    void seek(uint64_t offset, size_t line);
    // Goes on at the first line that starts at or past `offset` (0 lines read then): a
    // record's start in "|" text, a guess in comma-separated text.
    void seek_line_start(uint64_t offset);
    // A second reader of the same file and form, its header taken from this one.
    std::unique_ptr<PBTextReader> another() const;

private:
    struct Another {};
    PBTextReader(const PBTextReader& other, Another);
    // The next record when it is a "|" line of ASCII alone whose end is in the buffer: split in
    // the pass that finds the line's end. False, with nothing taken, for any other record.
    bool next_plain_bars(PBFieldViews& values);
    // The next record's bytes, a view into the buffer that holds until the next call.
    bool raw_record(std::string_view& bytes);
    bool fill();
    // The bytes decoded; Error naming the line when they do not decode.
    std::string decoded(std::string_view bytes) const;
    std::vector<std::string> fields(std::string_view bytes);
    // Splits a record into `values` without decoding the whole line: only fields that are not
    // ASCII are decoded (each distinct text once). For UTF-8 and the GB code pages, whose
    // multi-byte characters the field separators cannot be taken for. Gives the field count.
    size_t split(std::string_view bytes, PBFieldViews& values);
    struct LineScan {
        bool high = false;  // a byte above ASCII
        bool special = false;  // a quote or a line break
        size_t separators = 0;
        bool last_high = false;  // the last field holds a byte above ASCII
    };
    // One pass over a record: into seps_ the separators' positions, each with high_field when
    // the field it ends holds a byte above ASCII; and what else the record holds. `bytes` lies
    // in buffer_ (the loads of its last bytes reach into the buffer's slack).
    LineScan scan(std::string_view bytes, char separator);
    // The value of a field from its bytes (`high`: some are not ASCII): the bytes themselves
    // when they need no decoding, else the decoded text, kept by the reader.
    std::string_view take_field(size_t column, std::string_view raw, bool high);
    std::string_view own(size_t column, std::string_view text);
    std::ifstream in_;
    Form form_;
    std::string charset_;
    std::string path_;
    size_t line_ = 0;
    std::vector<std::string> names_;
    // the bytes read; after them (past end_, and past what is ever read into it) room for the
    // sixteen-byte loads of a record's last bytes
    std::string buffer_;
    static constexpr size_t read_buffer = size_t(1) << 18, read_slack = 16;
    size_t pos_ = 0, end_ = 0;
    uint64_t base_ = 0;  // the file offset of buffer_[0]
    uint64_t bound_ = UINT64_MAX, limit_ = UINT64_MAX;
    bool eof_ = false;
    bool byte_split_ = false;  // split() applies
    bool gb_ = false;  // a GB code page: "|" can be the second byte of a character
    bool raw_ = false;
    // per column (of the header), a value that is not in the buffer as it stands
    std::vector<std::string> owned_;
    std::string unquoted_;
    std::vector<size_t> seps_;
    static constexpr size_t high_field = size_t(1) << (sizeof(size_t) * 8 - 1);
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> decoded_;
    // per column, its last decoded value, raw and decoded, so that a column that repeats its
    // value is not looked up again
    std::vector<std::pair<std::string, std::string_view>> last_;
};

// Whether the bytes are GB18030 text of ASCII and two-byte characters alone (every two-byte
// character is defined); false for anything else, four-byte characters included.
bool plain_gb18030(std::string_view bytes);

}  // namespace tavrin
