#include "formats/xls_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "formats/ole_container.h"
#include "platform/memory.h"
#include "util/codec.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr size_t max_record = 8224;  // the largest record body BIFF8 allows

void put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void record(std::string& out, unsigned type, const std::string& body)
{
    put16(out, type);
    put16(out, static_cast<unsigned>(body.size()));
    out += body;
}

// A sheet name as BIFF8 stores it: length, flags, UTF-16 characters (at most 31).
std::string short_string(const std::string& text)
{
    std::u16string w = utf8_to_utf16(text).substr(0, 31);
    std::string out;
    out += static_cast<char>(w.size());
    out += '\x01';
    for (char16_t ch : w) put16(out, ch);
    return out;
}

// Little-endian values written in place.
void le16(char* p, unsigned v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
}
void le32(char* p, uint32_t v)
{
    le16(p, v & 0xFFFF);
    le16(p + 2, v >> 16);
}

std::string bof(unsigned kind)
{
    std::string b;
    put16(b, 0x0600);
    put16(b, kind);
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    put32(b, 0);
    put32(b, 0x06);
    return b;
}

// Bytes kept in blocks (a small first one, then large ones), so that a growing stream is never
// copied.
class Chunks {
public:
    size_t size() const { return size_; }
    // Room for n more bytes, in one piece.
    char* grab(size_t n)
    {
        if (blocks_.empty() || blocks_.back().size() + n > blocks_.back().capacity()) {
            blocks_.emplace_back();
            // a small first block, so that small workbooks stay small, then large ones
            blocks_.back().reserve(std::max<size_t>(n, blocks_.size() == 1 ? 256 << 10 : 4 << 20));
            if (blocks_.size() > 1) platform::prefer_large_pages(blocks_.back().data(), blocks_.back().capacity());
        }
        std::string& b = blocks_.back();
        const size_t at = b.size();
        b.resize(at + n);
        size_ += n;
        return b.data() + at;
    }
    void append(std::string_view bytes) { std::memcpy(grab(bytes.size()), bytes.data(), bytes.size()); }
    std::vector<std::string>& blocks() { return blocks_; }
    const std::vector<std::string>& blocks() const { return blocks_; }

private:
    std::vector<std::string> blocks_;
    size_t size_ = 0;
};

// Distinct texts and their indexes, in order of first use: the texts are kept in large
// blocks; an open-addressed table holds each index with 32 bits of its text's hash, so that a
// lookup rarely touches a text that is not the one sought.
class StringTable {
public:
    size_t size() const { return texts_.size(); }
    void reserve(size_t count)
    {
        texts_.reserve(count);
        size_t want = 64;
        while (want < count * 2) want *= 2;
        if (want > slot_count_) grow(want);
    }

    // The text's index, and whether it is new.
    std::pair<uint32_t, bool> insert(std::string_view text)
    {
        if ((texts_.size() + 1) * 2 > slot_count_) grow(std::max<size_t>(64, slot_count_ * 2));
        const auto h = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
        const size_t mask = slot_count_ - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const uint64_t slot = slots_[i];
            if (slot == 0) {
                const auto index = static_cast<uint32_t>(texts_.size());
                texts_.push_back(store(text));
                slots_[i] = (static_cast<uint64_t>(h) << 32) | (index + 1);
                return {index, true};
            }
            const auto index = static_cast<uint32_t>(slot) - 1;
            if (static_cast<uint32_t>(slot >> 32) == h && texts_[index] == text) return {index, false};
        }
    }

private:
    std::string_view store(std::string_view text)
    {
        if (text.empty()) return {};
        if (blocks_.empty() || used_ + text.size() > block_size_) {
            // a small first block, so that small workbooks stay small, then large ones
            block_size_ = std::max<size_t>(blocks_.empty() ? 256 << 10 : 4 << 20, text.size());
            blocks_.emplace_back(new char[block_size_]);  // left unfilled: the hint comes first
            if (blocks_.size() > 1) platform::prefer_large_pages(blocks_.back().get(), block_size_);
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }

    void grow(size_t size)  // a power of two
    {
        std::unique_ptr<uint64_t[]> slots(new uint64_t[size]);  // left unfilled: the hint comes first
        platform::prefer_large_pages(slots.get(), size * sizeof(uint64_t));
        std::fill(slots.get(), slots.get() + size, 0);
        const size_t mask = size - 1;
        for (size_t k = 0; k < slot_count_; ++k) {
            const uint64_t slot = slots_[k];
            if (slot == 0) continue;
            size_t i = (slot >> 32) & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = slot;
        }
        slots_ = std::move(slots);
        slot_count_ = size;
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_size_ = 0, used_ = 0;
    std::vector<std::string_view> texts_;
    std::unique_ptr<uint64_t[]> slots_;  // hash << 32 | (index + 1); 0 is empty
    size_t slot_count_ = 0;
};

}  // namespace

struct XlsWriter::State {
    struct Sheet {
        std::string name;
        Chunks cells;  // the cell records, in the order given
        uint32_t rows = 0, cols = 0;
    };
    std::vector<Sheet> sheets;

    // the shared string table, built as strings come: complete SST/CONTINUE records, and the
    // body of the record being filled (the first begins with the two counts, set at the end)
    StringTable index;
    uint32_t total = 0;
    std::u16string scratch;
    Chunks sst;
    std::string body = std::string(8, '\0');
    unsigned type = 0x00FC;
    // where every eighth string starts, for the index record that follows the table
    struct Bucket {
        size_t record_at;  // the start of its record within `sst`
        size_t offset;  // from the start of its record, header included
    };
    std::vector<Bucket> buckets;
    static constexpr size_t per_bucket = 8;

    void flush()
    {
        char* head = sst.grab(4);
        le16(head, type);
        le16(head + 2, static_cast<unsigned>(body.size()));
        sst.append(body);
        body.clear();
        type = 0x003C;
    }

    // Adds the string with this ordinal to the table (at most 32767 characters).
    void add(std::string_view utf8, size_t ordinal)
    {
        scratch.clear();
        append_utf8_as_utf16(utf8, scratch);
        const size_t count = std::min<size_t>(scratch.size(), 32767);
        if (body.size() + 3 + 2 > max_record) flush();  // the string's header stays in one record
        if (ordinal % per_bucket == 0) buckets.push_back({sst.size(), 4 + body.size()});
        put16(body, static_cast<unsigned>(count));
        body += '\x01';
        size_t i = 0;
        while (i < count) {
            size_t room = (max_record - body.size()) / 2;
            if (room == 0) {
                flush();
                body += '\x01';  // a string going on in a CONTINUE starts it with its flags
                continue;
            }
            size_t n = std::min(room, count - i);
            size_t at = body.size();
            body.resize(at + 2 * n);
            for (size_t k = 0; k < n; ++k) {
                body[at + 2 * k] = static_cast<char>(scratch[i + k] & 0xFF);
                body[at + 2 * k + 1] = static_cast<char>(scratch[i + k] >> 8);
            }
            i += n;
        }
    }

    Sheet& sheet()
    {
        if (sheets.empty()) throw Error("工作簿中还没有工作表");
        return sheets.back();
    }

    // A cell record's place: its header, row, column and format written, `size` - 6 bytes of
    // value to follow.
    char* cell(uint32_t row, uint32_t col, unsigned record, unsigned size)
    {
        if (row >= 65536 || col >= 256) throw Error(format("单元格超出工作表范围：第{}行第{}列", row + 1, col + 1));
        Sheet& s = sheet();
        s.rows = std::max(s.rows, row + 1);
        s.cols = std::max(s.cols, col + 1);
        char* p = s.cells.grab(4 + size);
        le16(p, record);
        le16(p + 2, size);
        le16(p + 4, row);
        le16(p + 6, col);
        le16(p + 8, 15);  // the default cell format
        return p + 10;
    }
};

XlsWriter::XlsWriter() : s_(std::make_unique<State>()) {}
XlsWriter::~XlsWriter() = default;

void XlsWriter::reserve_strings(size_t count) { s_->index.reserve(count); }

void XlsWriter::add_sheet(const std::string& name) { s_->sheets.push_back({name, {}, 0, 0}); }

uint32_t XlsWriter::add_string(std::string_view utf8)
{
    auto [index, inserted] = s_->index.insert(utf8);
    if (inserted) s_->add(utf8, index);
    return index;
}

void XlsWriter::string_cell(uint32_t row, uint32_t col, uint32_t index)
{
    if (index >= s_->index.size()) throw Error("共享字符串索引无效");
    le32(s_->cell(row, col, 0x00FD, 10), index);
    ++s_->total;
}

void XlsWriter::number_cell(uint32_t row, uint32_t col, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    char* p = s_->cell(row, col, 0x0203, 14);
    le32(p, static_cast<uint32_t>(bits));
    le32(p + 4, static_cast<uint32_t>(bits >> 32));
}

namespace {

// The workbook globals before the string table: fonts, formats, the sheets' names and
// places; `offset_fields` gets where each sheet's offset is to be written.
std::string globals_start(const std::vector<std::string>& sheet_names, std::vector<size_t>& offset_fields)
{
    std::string g;
    record(g, 0x0809, bof(0x0005));
    std::string cp;
    put16(cp, 1200);
    record(g, 0x0042, cp);
    std::string w1;
    for (unsigned v : {0x0000u, 0x0000u, 0x25BCu, 0x1572u, 0x0038u, 0x0000u, 0x0000u, 0x0001u, 0x0258u}) put16(w1, v);
    record(g, 0x003D, w1);
    std::string font;
    put16(font, 200);  // 10 points
    put16(font, 0);
    put16(font, 0x7FFF);  // automatic colour
    put16(font, 400);  // normal weight
    put16(font, 0);
    font.append(4, '\0');
    font += short_string("Arial");
    for (int i = 0; i < 5; ++i) record(g, 0x0031, font);  // index 4 is never used
    for (int i = 0; i < 16; ++i) {
        std::string xf;
        put16(xf, 0);  // font
        put16(xf, 0);  // number format: General
        put16(xf, i < 15 ? 0xFFF5 : 0x0001);  // style XFs, then the cell XF
        put16(xf, 0x0020);  // alignment: bottom
        put16(xf, i < 15 ? 0xF400 : 0);  // which attributes the XF sets
        put32(xf, 0);
        put32(xf, 0);
        put16(xf, 0x20C0);
        record(g, 0x00E0, xf);
    }
    std::string style;
    put16(style, 0x8000);
    style += '\0';
    style += '\xFF';
    record(g, 0x0293, style);
    for (const auto& name : sheet_names) {
        offset_fields.push_back(g.size() + 4);
        std::string bs(6, '\0');
        bs += short_string(name);
        record(g, 0x0085, bs);
    }
    return g;
}

// A sheet's stream before its cells: its start and its used range.
std::string sheet_head(uint32_t rows, uint32_t cols)
{
    std::string head;
    record(head, 0x0809, bof(0x0010));
    std::string dim;
    put32(dim, 0);
    put32(dim, rows);
    put16(dim, 0);
    put16(dim, cols);
    put16(dim, 0);
    record(head, 0x0200, dim);
    return head;
}

// A sheet's stream after its cells: its window and its end.
std::string sheet_tail(bool selected)
{
    std::string tail;
    std::string window2;
    put16(window2, selected ? 0x06B6 : 0x00B6);
    put16(window2, 0);
    put16(window2, 0);
    put32(window2, 0x40);  // grid line colour: automatic
    put16(window2, 0);
    put16(window2, 0);
    put32(window2, 0);
    record(tail, 0x023E, window2);
    record(tail, 0x000A, "");
    return tail;
}

}  // namespace

void XlsWriter::save(const std::string& path)
{
    State& st = *s_;
    // the string table with its last record, and its counts
    std::string last;
    put16(last, st.type);
    put16(last, static_cast<unsigned>(st.body.size()));
    last += st.body;
    std::string& first = st.sst.size() == 0 ? last : st.sst.blocks().front();
    le32(first.data() + 4, st.total);
    le32(first.data() + 8, static_cast<uint32_t>(st.index.size()));

    // the workbook globals up to the string table
    std::vector<std::string> names;
    for (const auto& sheet : st.sheets) names.push_back(sheet.name);
    std::vector<size_t> offset_fields;  // where each sheet's offset goes
    std::string g = globals_start(names, offset_fields);
    // the stream in pieces: the globals up to the string table, the table, its index and
    // the end of the globals, then each sheet
    const size_t sst_at = g.size();
    std::string after_sst;
    {
        // the table's index: at most 128 buckets of at least 8 strings each
        const size_t step = std::max<size_t>(1, (st.buckets.size() + 127) / 128);
        std::string ext;
        put16(ext, static_cast<unsigned>(st.per_bucket * step));
        for (size_t i = 0; i < st.buckets.size(); i += step) {
            const auto& b = st.buckets[i];
            put32(ext, static_cast<uint32_t>(sst_at + b.record_at + b.offset));
            put16(ext, static_cast<unsigned>(b.offset));
            put16(ext, 0);
        }
        record(after_sst, 0x00FF, ext);
        record(after_sst, 0x000A, "");
    }
    std::vector<std::string> heads, tails;
    size_t at = sst_at + st.sst.size() + last.size() + after_sst.size();
    for (size_t i = 0; i < st.sheets.size(); ++i) {
        const auto& sheet = st.sheets[i];
        le32(g.data() + offset_fields[i], static_cast<uint32_t>(at));
        std::string head = sheet_head(sheet.rows, sheet.cols);
        std::string tail = sheet_tail(i == 0);  // the first sheet is the one selected
        at += head.size() + sheet.cells.size() + tail.size();
        heads.push_back(std::move(head));
        tails.push_back(std::move(tail));
    }
    std::vector<std::string_view> pieces = {g};
    for (const auto& b : st.sst.blocks()) pieces.push_back(b);
    pieces.push_back(last);
    pieces.push_back(after_sst);
    for (size_t i = 0; i < st.sheets.size(); ++i) {
        pieces.push_back(heads[i]);
        for (const auto& b : st.sheets[i].cells.blocks()) pieces.push_back(b);
        pieces.push_back(tails[i]);
    }

    const fs::path target = fs_path(path);
    const fs::path temp = temp_path_for(target);
    try {
        write_ole_workbook(path_text(temp), pieces);
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
    std::error_code ec;
    if (!commit_temp_file(temp, target, ec)) throw Error(format("无法写入文件：{}", path));
}

void write_xls(const std::string& path, const std::vector<XlsSheet>& sheets)
{
    XlsWriter w;
    for (const auto& sheet : sheets) {
        w.add_sheet(sheet.name);
        for (size_t r = 0; r < sheet.rows.size(); ++r)
            for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const CellValue& v = sheet.rows[r][c];
                if (auto t = std::get_if<std::string>(&v))
                    w.text_cell(static_cast<uint32_t>(r), static_cast<uint32_t>(c), *t);
                else if (auto d = std::get_if<double>(&v))
                    w.number_cell(static_cast<uint32_t>(r), static_cast<uint32_t>(c), *d);
            }
    }
    w.save(path);
}

}  // namespace tavrin
