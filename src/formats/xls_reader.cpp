/*
 * Reads legacy Excel workbooks from their record stream, which is held in memory whole. The
 * constructor walks the workbook-wide records once, collecting worksheet names, their offsets and
 * the shared strings. for_each_cell() then starts at a sheet's offset and hands each cell to a
 * visitor, and sheet() uses it to build a grid. Records and Segments hold pointers into the stream
 * and copy nothing, so the stream must stay unchanged while they are in use.
 */
#include "formats/xls_reader.h"

#include <cstring>

#include "formats/ole_container.h"
#include "platform/memory.h"
#include "util/codec.h"
#include "util/exception.h"
#include "util/text.h"

namespace tavrin {

namespace {

// Cells outside these limits are dropped in for_each_cell(), which also bounds the grid that
// sheet() allocates.
constexpr size_t max_rows = 65536;
constexpr size_t max_columns = 256;

uint16_t u16(const char* p)
{
    // Going through unsigned char matters where char is signed: a byte such as 0xFF would
    // otherwise spread its sign over the upper bits.
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}
uint32_t u32(const char* p) { return static_cast<uint32_t>(u16(p)) | (static_cast<uint32_t>(u16(p + 2)) << 16); }
double f64(const char* p)
{
    double d;
    // Copied because a value inside a record may lie at any address, aligned or not.
    std::memcpy(&d, p, 8);
    return d;
}

// Bit 1 marks a signed 30-bit integer, otherwise the upper 30 bits are the top of a double; bit 0
// divides by 100. So 0x134B is 4939: shifted right by two it gives 1234, then 12.34. 0x3FF00000
// gives 1.0.
double rk_value(uint32_t rk)
{
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100.0 : v;
}

// Characters of UTF-16LE or compressed (Latin-1) form, added to `units`.
void append_units(std::u16string& units, const char* p, size_t count, bool high)
{
    const size_t at = units.size();
    units.resize(at + count);
    for (size_t i = 0; i < count; ++i)
        units[at + i] = high ? static_cast<char16_t>(u16(p + 2 * i)) : static_cast<unsigned char>(p[i]);
}

// `count` is in characters, so the caller must have made sure of twice as many bytes when `high`
// is set.
std::string chars_to_utf8(const char* p, size_t count, bool high)
{
    std::u16string units;
    append_units(units, p, count, high);
    return utf16_to_utf8(units);
}

struct Record {
    uint16_t type;
    const char* data;
    size_t size;
};

// The records of the stream from an offset, never past its end.
class Records {
public:
    Records(const std::string& s, size_t pos) : s_(s), pos_(pos) {}
    bool next(Record& r)
    {
        // The four header bytes, type and length, must be there before they are read.
        if (pos_ + 4 > s_.size()) return false;
        r.type = u16(s_.data() + pos_);
        size_t len = u16(s_.data() + pos_ + 2);
        if (pos_ + 4 + len > s_.size()) return false;  // a cut record ends the stream
        r.data = s_.data() + pos_ + 4;
        r.size = len;
        pos_ += 4 + len;
        return true;
    }
    // The record after the current one, without moving.
    bool peek(Record& r)
    {
        // next() changes nothing but pos_, so putting it back undoes the step.
        size_t save = pos_;
        bool ok = next(r);
        pos_ = save;
        return ok;
    }

private:
    const std::string& s_;
    size_t pos_;
};

// Reads across a record and its CONTINUE records, as strings of the shared table are stored.
class Segments {
public:
    void add(const char* p, size_t n)
    {
        segs_.push_back({p, n});
        total_ += n;
    }
    size_t total() const { return total_; }
    size_t left_in_segment() const { return seg_ < segs_.size() ? segs_[seg_].second - off_ : 0; }
    // Steps over used-up and empty segments, then asks for n bytes within a single one. A number
    // split between two records therefore makes take() throw.
    bool ensure(size_t n)
    {
        while (seg_ < segs_.size() && off_ == segs_[seg_].second) {
            ++seg_;
            off_ = 0;
        }
        return seg_ < segs_.size() && left_in_segment() >= n;
    }
    const char* take(size_t n)
    {
        if (!ensure(n)) throw Error("共享字符串表已损坏");
        const char* p = segs_[seg_].first + off_;
        off_ += n;
        return p;
    }
    uint8_t byte() { return static_cast<uint8_t>(*take(1)); }
    uint16_t word() { return u16(take(2)); }
    uint32_t dword() { return u32(take(4)); }
    // Unlike take(), this may cross from one segment into the next.
    void skip(size_t n)
    {
        while (n > 0) {
            if (!ensure(1)) throw Error("共享字符串表已损坏");
            size_t k = std::min(n, left_in_segment());
            off_ += k;
            n -= k;
        }
    }
    // Characters that may go on in the next CONTINUE, which then starts with a new flag byte;
    // added to `out` as UTF-8.
    void chars(size_t count, bool high, std::string& out)
    {
        units_.clear();
        while (count > 0) {
            if (!ensure(1)) throw Error("共享字符串表已损坏");
            // The flag byte is looked for only once part of the string has been read; on the first
            // round the width comes from the string's own header.
            if (off_ == 0 && seg_ > 0 && started_) high = (byte() & 1) != 0;
            started_ = true;
            size_t width = high ? 2 : 1;
            // Ten wide characters with 8 bytes left: four are taken here. If the next segment's
            // flag byte is 0, the other six are read as single bytes.
            size_t fit = std::min(count, left_in_segment() / width);
            // A single byte left over cannot hold a wide character; without this check the loop
            // would never end.
            if (fit == 0) throw Error("共享字符串表已损坏");
            append_units(units_, take(fit * width), fit, high);
            count -= fit;
        }
        started_ = false;
        // Converted only when complete, so a surrogate pair cut by a record boundary is still
        // joined.
        append_utf16_as_utf8(units_, out);
    }

private:
    std::vector<std::pair<const char*, size_t>> segs_;
    size_t seg_ = 0, off_ = 0, total_ = 0;
    bool started_ = false;
    std::u16string units_;
};

}  // namespace

XlsReader::XlsReader(const std::string& path) : stream_(read_ole_workbook(path))
{
    Records recs(stream_, 0);
    Record r;
    // The two older start records are let through here only to get the more exact message about
    // the version below.
    if (!recs.next(r) || (r.type != 0x0809 && r.type != 0x0409 && r.type != 0x0209) || r.size < 2)
        throw Error(format("不是Excel文件：{}", path));
    uint16_t version = u16(r.data);
    // Any version other than 0x0600 is read by the rules for 5.
    biff_ = version == 0x0600 ? 8 : 5;
    if (r.type != 0x0809) throw Error(format("不支持的Excel版本：{}", path));
    while (recs.next(r) && r.type != 0x000A) {
        if (r.type == 0x002F) throw Error(format("工作簿已加密，无法读取：{}", path));  // FILEPASS
        if (r.type == 0x0085 && r.size >= 8) {  // a sheet: where it starts, and its name
            uint32_t offset = u32(r.data);
            size_t cch = static_cast<unsigned char>(r.data[6]);
            std::string name;
            if (biff_ == 8 && r.size >= 8) {
                bool high = (r.data[7] & 1) != 0;
                // A name that claims more bytes than the record has is left empty, but the sheet
                // is still listed.
                if (8 + cch * (high ? 2 : 1) <= r.size) name = chars_to_utf8(r.data + 8, cch, high);
            } else if (7 + cch <= r.size) {
                name = decode_text(std::string_view(r.data + 7, cch), "UTF-8", false);
            }
            if (r.data[5] == 0) {  // worksheets only
                // Pushed together with its offset, so that one index serves both lists.
                names_.push_back(name);
                offsets_.push_back(offset);
            }
        } else if (r.type == 0x00FC && biff_ == 8 && r.size >= 8) {  // the shared string table
            Segments seg;
            seg.add(r.data, r.size);
            Record c;
            // Looking ahead first leaves the record that ends the table for the outer loop.
            while (recs.peek(c) && c.type == 0x003C) {
                recs.next(c);
                seg.add(c.data, c.size);
            }
            // The first number counts uses of the strings and is not needed; the second counts the
            // distinct strings.
            seg.take(4);
            uint32_t unique = seg.dword();
            // room for the text as UTF-8 (at most 3 bytes for 2 of UTF-16), never more than
            // the table's own size calls for
            sst_text_.reserve(seg.total() + seg.total() / 2);
            platform::prefer_large_pages(sst_text_.data(), sst_text_.capacity());
            // The count is only the file's claim. A string takes at least 3 bytes, two for its
            // length and one for flags, so the table's size caps the reservation.
            sst_ends_.reserve(std::min<size_t>(unique, seg.total() / 3));
            try {
                for (uint32_t i = 0; i < unique; ++i) {
                    uint16_t cch = seg.word();
                    uint8_t flags = seg.byte();
                    // Both sizes come before the characters, the data they describe after them in
                    // the same order, with 4 bytes for each formatting run.
                    uint16_t runs = (flags & 0x08) ? seg.word() : 0;
                    uint32_t ext = (flags & 0x04) ? seg.dword() : 0;
                    seg.chars(cch, flags & 0x01, sst_text_);
                    // Only ends are stored: "ab" and "cde" give 2 and 5. Recording the end before
                    // the skips keeps a string whose trailing data is cut off.
                    sst_ends_.push_back(sst_text_.size());
                    seg.skip(4u * runs);
                    seg.skip(ext);
                }
            } catch (const Error&) {
                // a damaged table keeps the strings read so far
            }
        }
    }
}

void XlsReader::for_each_cell(size_t index, const std::function<void(uint32_t, uint32_t, const XlsCell&)>& visit) const
{
    if (index >= names_.size()) throw Error(format("工作簿中没有第{}个工作表", index + 1));
    // A sheet that starts beyond the stream, or not with a start record, has no cells and raises
    // no error.
    if (offsets_[index] >= stream_.size()) return;
    Records recs(stream_, offsets_[index]);
    Record r;
    if (!recs.next(r) || r.type != 0x0809) return;
    auto put = [&](uint32_t row, uint32_t col, const XlsCell& cell) {
        if (row < max_rows && col < max_columns) visit(row, col, cell);
    };
    auto number = [&](uint32_t row, uint32_t col, double v) { put(row, col, XlsCell{XlsCell::Number, v, {}, 0}); };
    // One buffer serves all labels, so the text a visitor receives is good only during that call.
    std::string text;
    auto label = [&](const char* p, size_t size) -> std::string_view {
        text.clear();
        if (size < 2) return text;
        size_t cch = u16(p);
        if (biff_ == 8) {
            if (size < 3) return text;
            bool high = (p[2] & 1) != 0;
            // The stated length is cut to the characters the record really holds.
            text = chars_to_utf8(p + 3, std::min(cch, (size - 3) / (high ? 2 : 1)), high);
        } else {
            text = decode_text(std::string_view(p + 2, std::min(cch, size - 2)), "UTF-8", false);
        }
        return text;
    };
    auto text_cell = [&](uint32_t row, uint32_t col, std::string_view t) {
        put(row, col, XlsCell{XlsCell::Text, 0, t, 0});
    };
    bool want_string = false;
    uint32_t string_row = 0, string_col = 0;
    while (recs.next(r) && r.type != 0x000A) {
        const char* d = r.data;
        switch (r.type) {
        case 0x00FD:  // a shared string
            if (r.size >= 10) {
                uint32_t i = u32(d + 6);
                // An index beyond the strings that could be read leaves the cell out.
                if (i < sst_ends_.size()) put(u16(d), u16(d + 2), XlsCell{XlsCell::Shared, 0, {}, i});
            }
            break;
        case 0x0204:  // text
        case 0x00D6:
            if (r.size >= 8) text_cell(u16(d), u16(d + 2), label(d + 6, r.size - 6));
            break;
        case 0x0203:  // a number
            if (r.size >= 14) number(u16(d), u16(d + 2), f64(d + 6));
            break;
        case 0x027E:  // a compressed number
            if (r.size >= 10) number(u16(d), u16(d + 2), rk_value(u32(d + 6)));
            break;
        case 0x00BD:  // several compressed numbers
            if (r.size >= 6) {
                uint32_t row = u16(d), col = u16(d + 2);
                // Each cell takes 6 bytes, two of format and four of number, and the record's last
                // two bytes are not a cell. A size of 18 gives cells at 4 and 10.
                for (size_t p = 4; p + 6 <= r.size - 2; p += 6, ++col) number(row, col, rk_value(u32(d + p + 2)));
            }
            break;
        case 0x0205:  // true/false or an error
            // A nonzero byte 7 marks an error value, which yields no cell; true and false come out
            // as 1 and 0.
            if (r.size >= 8 && d[7] == 0)
                number(u16(d), u16(d + 2), static_cast<double>(static_cast<unsigned char>(d[6])));
            break;
        case 0x0006:  // a formula: its last computed value
            if (r.size >= 14) {
                uint32_t row = u16(d), col = u16(d + 2);
                const char* v = d + 6;
                // Two 0xFF bytes at the top mark a result that is not a number; the first byte
                // then tells its kind. Errors fall to the default and yield no cell.
                if (static_cast<unsigned char>(v[6]) == 0xFF && static_cast<unsigned char>(v[7]) == 0xFF) {
                    switch (v[0]) {
                    case 0:
                        want_string = true;  // the text follows in a STRING record
                        // The STRING record carries no position of its own, so the formula's is
                        // kept until it arrives, even if other records come between.
                        string_row = row;
                        string_col = col;
                        break;
                    case 1: number(row, col, static_cast<double>(static_cast<unsigned char>(v[2]))); break;
                    case 3: text_cell(row, col, {}); break;
                    default: break;
                    }
                } else {
                    number(row, col, f64(v));
                }
            }
            break;
        case 0x0207:  // the text result of the formula before
            if (want_string) text_cell(string_row, string_col, label(d, r.size));
            want_string = false;
            break;
        default: break;
        }
    }
}

XlsxSheetData XlsReader::sheet(size_t index) const
{
    XlsxSheetData data;
    for_each_cell(index, [&](uint32_t row, uint32_t col, const XlsCell& cell) {
        if (data.rows.size() <= row) data.rows.resize(row + 1);
        // Rows and cells grow only as far as the cells visited; gaps hold default values, and rows
        // may differ in length.
        auto& cells = data.rows[row];
        if (cells.size() <= col) cells.resize(col + 1);
        switch (cell.kind) {
        case XlsCell::Number: cells[col] = cell.number; break;
        // A copy is needed because the view points into the buffer the next label overwrites.
        case XlsCell::Text: cells[col] = std::string(cell.text); break;
        case XlsCell::Shared: cells[col] = std::string(shared_string(cell.shared)); break;
        }
    });
    // The index was checked by for_each_cell() above, which throws before this line is reached.
    data.name = names_[index];
    return data;
}

std::vector<std::vector<CellValue>> read_xls(const std::string& path, size_t sheet_index)
{
    // The temporary reader and its stream are freed at the end of this statement; the rows own
    // their text. The index counts worksheets from zero.
    return XlsReader(path).sheet(sheet_index).rows;
}

}  // namespace tavrin
