#pragma once
// What the brokers whose inputs are text tables share (财通PTrade, 中金IMS, 金证): reading a
// table, writing one input file's output under a column list, and noticing when a later
// input file of the same call replaces an earlier one's output.
#include <fstream>
#include <map>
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
class PBTextReader {
public:
    enum Form { Csv, Bars };
    // `charset`: the file's encoding; a UTF-8 byte-order mark is skipped. An empty charset:
    // UTF-8 when the file begins with the mark, else GB18030.
    PBTextReader(const std::string& path, Form form, const std::string& charset);
    const std::vector<std::string>& names() const { return names_; }
    // From here on values stay in the file's bytes when the file is in GB18030, the encoding of
    // the outputs: checked, not decoded. raw() tells whether they do.
    void keep_raw_text() { raw_ = to_lower(charset_) == "gb18030"; }
    bool raw() const { return raw_; }
    // A row's filter with its accepted values in the encoding the values come in.
    FieldFilter value_filter(const FieldFilter& filter) const;
    // The next record, values in column order (missing ones none); false at the end. The
    // views hold until the next call.
    bool next(PBFieldViews& values);

private:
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
        bool high = false;     // a byte above ASCII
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
    static constexpr size_t read_slack = 16;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    bool byte_split_ = false;  // split() applies
    bool gb_ = false;          // a GB code page: "|" can be the second byte of a character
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
    // Adds a record (values under `names`). The first one needs the section: without it the
    // file fails as a whole (PBMapFailure).
    // `encoded`: the values are in the output encoding already.
    void add(const std::vector<std::string>& names, const PBFieldViews& values, bool encoded = false);
    // Writes the file (logged "输出文件：…"), or logs that the input held no record.
    void finish(const std::string& input, PBOutputsOfCall& outputs);

private:
    const ConfIni& conf_;
    std::string section_;
    const ConditionPB& row_;
    std::string path_;
    std::unique_ptr<PBLineMaker> lines_;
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
