/*
 * Reads dBASE tables as text. open() has shapelib parse the header and field list, copies what it
 * needs and lets the shapelib handle close; records are then read through the table's own stream.
 * For each read(), record_bytes() finds the record's bytes, the deletion mark is tested, and
 * decode() cuts them into fixed-width fields by the offsets saved at opening. Both read() methods
 * are const yet change the stream position, the block buffers and the text cache, so threads
 * sharing one table must take turns.
 */
#include "formats/dbf.h"

#include <shapefil.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "util/codec.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace {

// shapelib derives the file name it opens from the path (it puts ".dbf" in place of the
// extension); these hooks open the very file asked for, and keep its messages quiet.
thread_local std::string open_path;

// Called back by shapelib for each file it wants. The name only decides whether to answer; what is
// opened is open_path. Write and update modes are refused, so the table cannot be changed through
// this handle.
SAFile hook_open(const char* filename, const char* access)
{
    std::string name = filename;
    auto ends_with = [&](const char* ext) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ext) == 0; };
    if (!ends_with(".dbf") && !ends_with(".DBF")) return nullptr;  // no code page side file
    if (std::strchr(access, 'w') || std::strchr(access, '+')) return nullptr;
    return reinterpret_cast<SAFile>(std::fopen(open_path.c_str(), "rb"));
}

void hook_error(const char*) {}

// Lets unique_ptr close the handle on each way out of open(), the throwing ones included.
struct DbfCloser {
    void operator()(DBFInfo* h) const { DBFClose(h); }
};

// The text form of a stored number: a whole number as it is, any other in the shortest form
// that reads back (stored 100.00 gives 100.0). Error when the text is not a number.
void numeric_text(std::string_view text, std::string& out)
{
    // The sign is split off first so that zeros can be trimmed from the digits: "-007.50" becomes
    // "7" and "5", and gives "-7.5".
    bool negative = !text.empty() && text.front() == '-';
    std::string_view body = !text.empty() && (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
    size_t point = body.find('.');
    std::string_view int_part = body.substr(0, point);
    std::string_view frac_part = point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
    // Digits with at most one point and at least one digit. Anything else, such as "1e5" or a lone
    // ".", goes to strtod below.
    bool plain = !body.empty() && body.find_first_not_of("0123456789.") == std::string_view::npos &&
                 frac_part.find('.') == std::string_view::npos && !(int_part.empty() && frac_part.empty());
    if (plain) {
        while (int_part.size() > 1 && int_part.front() == '0') int_part.remove_prefix(1);
        if (point == std::string_view::npos) {
            // a whole number is its digits, however many
            out.assign(negative && int_part != "0" ? "-" : "");
            out.append(int_part.empty() ? std::string_view("0") : int_part);
            return;
        } else {
            while (!frac_part.empty() && frac_part.back() == '0') frac_part.remove_suffix(1);
            if (int_part.empty()) int_part = "0";
            // up to 15 significant digits between 1e-4 and 1e16 read back as written
            size_t lead_zeros = 0;
            // Zeros straight after the point are not significant: 0.00012300 has three of them and
            // three significant digits, so it stays 0.000123. With four such zeros, as in 0.00001,
            // the value goes through float_repr instead.
            if (int_part == "0")
                while (lead_zeros < frac_part.size() && frac_part[lead_zeros] == '0') ++lead_zeros;
            size_t significant = int_part == "0" ? frac_part.size() - lead_zeros : int_part.size() + frac_part.size();
            bool in_range = int_part != "0" ? int_part.size() <= 16 : (frac_part.empty() || lead_zeros < 4);
            if (significant <= 15 && in_range) {
                // A negative zero written with a point keeps its sign: "-0.00" gives "-0.0", while
                // "-0" gives "0".
                out.assign(negative ? "-" : "");
                out.append(int_part).append(1, '.');
                out.append(frac_part.empty() ? std::string_view("0") : frac_part);
                return;
            }
        }
    }
    // strtod needs a terminating NUL, which a view into a record does not have.
    std::string copy(text);
    char* end = nullptr;
    double d = std::strtod(copy.c_str(), &end);
    // The first test catches text with no number at all, the second a number with something left
    // after it, such as "12a".
    if (end == copy.c_str() || *end != '\0') throw Error(format("数值无效：{}", copy));
    out = float_repr(d);
}

// NUL counts as blank like a space, and an empty view is blank too.
bool blank(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\0') return false;
    return true;
}

}  // namespace

// Records are read in blocks of many at a time; shapelib reads the header only.
struct DbfTable::Reader {
    std::ifstream in;
    std::string block;
    size_t first = 0;  // index of the first record in `block`
    size_t count = 0;  // records in `block`
    // Holds a record fetched by a jump, so that the loaded block stays usable.
    std::string single;
    size_t last = 0;  // the record asked for before
};

// These are defined here because destroying the unique_ptr needs the complete Reader, which the
// header only declares.
DbfTable::DbfTable(DbfTable&&) noexcept = default;
DbfTable& DbfTable::operator=(DbfTable&&) noexcept = default;
DbfTable::~DbfTable() = default;

DbfTable DbfTable::open(const std::string& path, const std::string& charset)
{
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = hook_open;
    hooks.Error = hook_error;
    // Must be set before DBFOpenLL, which calls hook_open on this same thread.
    open_path = path;
    // shapelib looks at the name only to build its own; give it one ending in .dbf
    std::string nominal = path + ".dbf";
    std::unique_ptr<DBFInfo, DbfCloser> handle(DBFOpenLL(nominal.c_str(), "rb", &hooks));
    DBFHandle h = handle.get();
    if (!h) throw Error(format("不是DBF文件：{}", path));
    DbfTable t;
    t.path_ = path;
    t.charset_ = charset;
    t.ascii_charset_ = to_lower(charset) == "ascii";

    std::error_code ec;
    auto size = std::filesystem::file_size(fs_path(path), ec);
    // These checks come before the arithmetic below: a file shorter than its header would wrap the
    // unsigned subtraction, and a record length of zero would divide by zero.
    if (ec || h->nRecordLength <= 0 || h->nHeaderLength <= 0 || size < static_cast<uintmax_t>(h->nHeaderLength))
        throw Error(format("DBF文件结构错误：{}", path));
    // Counts whole records only. With a 97-byte header, 20-byte records and a 150-byte file, 53 /
    // 20 gives 2, so a header that counts 3 is refused. Bytes beyond the counted records are
    // ignored.
    size_t sound = (size - static_cast<uintmax_t>(h->nHeaderLength)) / static_cast<uintmax_t>(h->nRecordLength);
    const size_t counted = static_cast<size_t>(std::max(h->nRecords, 0));
    if (sound < counted)
        throw IncompleteInput(format("DBF文件不完整：{}，文件头记录数{}，文件中完整记录数{}", path, counted, sound));
    t.records_ = counted;
    t.header_length_ = static_cast<size_t>(h->nHeaderLength);
    t.record_length_ = static_cast<size_t>(h->nRecordLength);

    for (int i = 0; i < h->nFields; ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {0};
        int width = 0, decimals = 0;
        DBFGetFieldInfo(h, i, name, &width, &decimals);
        DbfField f;
        // strnlen keeps the read inside the array even if the name fills it without a NUL.
        f.name = decode_text(std::string_view(name, strnlen(name, sizeof name)), charset, true);
        f.type = static_cast<char>(DBFGetNativeFieldType(h, i));
        f.width = width;
        f.decimals = decimals;
        // decode() slices records by offset and width without further checks, so a field reaching
        // past the record has to be refused here.
        if (h->panFieldOffset[i] + width > h->nRecordLength) throw Error(format("DBF文件结构错误：{}", path));
        // offsets_ and fields_ grow together; one index names the same field in both.
        t.offsets_.push_back(h->panFieldOffset[i]);
        t.fields_.push_back(std::move(f));
    }
    t.reader_ = std::make_unique<Reader>();
    // This has to come before open(), since a buffer setting made after input has begun may be
    // ignored.
    t.reader_->in.rdbuf()->pubsetbuf(nullptr, 0);  // blocks are read straight into place
    t.reader_->in.open(fs_path(path), std::ios::binary);
    if (!t.reader_->in) throw Error(format("无法打开文件：{}", path));
    return t;
}

// The pointer leads into one of the reader's two buffers and holds only until the next call, which
// may refill them.
const char* DbfTable::record_bytes(size_t i) const
{
    if (i >= records_) throw Error(format("无法读取DBF记录{}", i));
    Reader& r = *reader_;
    auto read_at = [&](char* into, size_t index, size_t n) {
        // An earlier short read leaves the stream's error flags set, and reading would then keep
        // failing.
        r.in.clear();
        r.in.seekg(static_cast<std::streamoff>(header_length_ + index * record_length_));
        r.in.read(into, static_cast<std::streamsize>(n * record_length_));
        if (static_cast<size_t>(r.in.gcount()) != n * record_length_) throw Error(format("无法读取DBF记录{}", index));
    };
    const size_t previous = r.last;
    r.last = i;
    // A hit in the block still updates `last` above, so stepping off the block's end counts as
    // reading on.
    if (i >= r.first && i < r.first + r.count) return r.block.data() + (i - r.first) * record_length_;
    constexpr size_t block_bytes = 1 << 20;
    // Records of 200 bytes give 5242 to a block; one longer than a block is still read, singly.
    const size_t per_block = std::max<size_t>(1, block_bytes / record_length_);
    // reading on from the record before goes by blocks; a jump elsewhere reads one record
    const bool reading_on = r.count == 0 || (i > previous && i - previous <= per_block);
    // With 5242 records to a block, going from 5241 to 5242 loads a new block. A jump to 90000
    // reads that record alone, and asking for 90001 next starts a block there. A step back out of
    // the block reads one record.
    if (!reading_on) {
        r.single.resize(record_length_);
        read_at(r.single.data(), i, 1);
        return r.single.data();
    }
    {
        r.first = i;
        r.count = std::min(per_block, records_ - i);
        r.block.resize(r.count * record_length_);
        try {
            read_at(r.block.data(), i, r.count);
        } catch (...) {
            // The block was already resized and perhaps partly overwritten; a count of zero stops
            // later calls from taking it for good data.
            r.count = 0;
            throw;
        }
    }
    return r.block.data() + (i - r.first) * record_length_;
}

bool DbfTable::read(size_t i, DbfRecord& values) const
{
    const char* rec = record_bytes(i);
    // The first byte of a record is its deletion mark. `values` is left as it was for a deleted
    // record.
    if (rec[0] == '*') return false;
    decode(rec, values, nullptr);
    return true;
}

bool DbfTable::read(size_t i, DbfRecord& values, const std::vector<char>& wanted) const
{
    const char* rec = record_bytes(i);
    if (rec[0] == '*') return false;
    decode(rec, values, &wanted);
    return true;
}

// The reference points into the cache, which a later call may empty, so the caller copies the text
// at once.
const std::string& DbfTable::decoded_text(std::string_view raw) const
{
    // names and codes repeat from record to record: each distinct text is decoded once
    std::string key(raw);
    auto it = text_cache_.find(key);
    if (it != text_cache_.end()) return it->second;
    if (text_cache_.size() > 100000) text_cache_.clear();
    return text_cache_.emplace(std::move(key), decode_text(raw, charset_, true)).first->second;
}

void DbfTable::decode(const char* rec, DbfRecord& values, const std::vector<char>* wanted) const
{
    values.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
        // A flag list shorter than the field list leaves the remaining fields unread.
        if (wanted && (f >= wanted->size() || !(*wanted)[f])) continue;
        std::string_view raw(rec + offsets_[f], static_cast<size_t>(fields_[f].width));
        auto& out = values[f];
        switch (fields_[f].type) {
        case 'N':
        case 'F': {
            std::string_view text = raw;
            for (size_t k = 0; k < raw.size(); ++k)
                if (raw[k] == '\0') {
                    text = raw.substr(0, k);
                    break;
                }
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
            while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
            // dBASE writers fill a number that is empty or does not fit its width with '*'
            if (text.find_first_not_of("* ") == std::string_view::npos) {
                out.reset();
                break;
            }
            // A string already there is reused with its memory when the caller passes the same
            // `values` for record after record.
            if (!out) out.emplace();
            numeric_text(text, *out);
            break;
        }
        case 'D': {
            // Eight zeros stand for no date, just like a blank field.
            if (blank(raw) || raw.substr(0, 8) == "00000000") {
                out.reset();
                break;
            }
            // "20240115" becomes "2024-01-15". A field narrower than eight characters fails the
            // size test below.
            std::string d(raw.substr(0, 8));
            if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos)
                throw Error(format("日期无效：{}", d));
            if (!out) out.emplace();
            out->assign(d, 0, 4);
            out->append(1, '-').append(d, 4, 2).append(1, '-').append(d, 6, 2);
            break;
        }
        case 'L': {
            // Any other letter, "?" and a space all give no value.
            char c = raw.empty() ? '?' : raw[0];
            if (c == 'T' || c == 't' || c == 'Y' || c == 'y') out = "True";
            else if (c == 'F' || c == 'f' || c == 'N' || c == 'n') out = "False";
            else out.reset();
            break;
        }
        default: {
            // Only trailing padding goes; leading spaces are kept. A blank text field gives an
            // empty string, not a missing value as the other types do.
            size_t end = raw.size();
            while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
            std::string_view text = raw.substr(0, end);
            bool ascii = true;
            for (char c : text)
                if (static_cast<unsigned char>(c) >= 0x80) {
                    ascii = false;
                    break;
                }
            if (!out) out.emplace();
            // Pure ASCII is copied as it stands, which spares both the decoding and the cache
            // lookup.
            if (ascii) out->assign(text.data(), text.size());
            else *out = decoded_text(text);
        }
        }
    }
}

}  // namespace tavrin
