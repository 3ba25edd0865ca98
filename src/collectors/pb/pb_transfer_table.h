#pragma once
// What the brokers whose inputs are text tables share (财通PTrade, 中金IMS, 金证): reading a
// table, writing one input file's output under a column list, and noticing when a later
// input file of the same call replaces an earlier one's output.
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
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

// Converts the records of a text table, past its header, in file order, in pieces of about
// `piece` bytes, so that memory does not grow with the file. `record(values, slot, lines)`
// appends a record's output lines to `lines`, with the state of `slot` (0 or 1: each slot's
// state is used by one thread at a time; `values` is the slot's own). `deliver(lines)` takes
// the lines in file order, on the calling thread.
// With two processors every second piece is converted by a helper thread from its first
// line's start; its lines count only when the calling thread's piece ended right there (in
// comma-separated text a quoted field can hold line breaks), and a piece that fails there is
// converted again in turn: errors and their line numbers are those of reading in order. The
// two pieces of a pair (2 x `piece` bytes together) are sized in the ratio of the threads'
// speeds on the pair before.
using PBRecordConvert = std::function<void(PBFieldViews& values, int slot, std::string& lines)>;
void convert_pb_text(PBTextReader& reader, const PBRecordConvert& record,
                     const std::function<void(std::string&)>& deliver, uint64_t piece = uint64_t(1) << 19);

// Whether the bytes are GB18030 text of ASCII and two-byte characters alone (every two-byte
// character is defined); false for anything else, four-byte characters included.
bool plain_gb18030(std::string_view bytes);

// Today's date as output names and date tests use it (YYYYMMDD).
std::string pb_today();

// The outputs written in one call, by the input file that wrote them: a later input writing
// the same output replaces it, with a warning naming both inputs.
class PBOutputsOfCall {
public:
    void written(const std::string& output, const std::string& input);

private:
    std::map<std::string, std::string> by_output_;
};

// The output of one input file for a row (财通PTrade, 中金IMS): opened with the first record
// under the keys of a field-map section, committed whole by finish().
class PBRowOutput {
public:
    PBRowOutput(const ConfIni& conf, std::string section, const ConditionPB& row);
    // A maker of the output's lines, one per thread. Made for the first record: without the
    // section the file fails as a whole (PBMapFailure).
    std::unique_ptr<PBLineMaker> line_maker() const;
    // Adds lines made by such a maker; the file is opened with the first ones.
    void append(const std::string& lines);
    // Writes the file (logged "输出文件：…"), or logs that the input held no record.
    void finish(const std::string& input, PBOutputsOfCall& outputs);

private:
    const ConfIni& conf_;
    std::string section_;
    const ConditionPB& row_;
    std::string path_;
    std::unique_ptr<PBOutput> out_;
};

// Runs `convert` for one input file: a file that cannot be read ("不支持的格式！") writes
// nothing; a missing section and a failed write escape.
template <class Convert>
void convert_text_file(Convert convert)
{
    try {
        convert();
    } catch (const PBMapFailure& f) {
        std::rethrow_exception(f.e);
    } catch (const WriteError&) {
        throw;
    } catch (const std::exception& e) {
        report_unsupported(e);
    }
}

}  // namespace tavrin
