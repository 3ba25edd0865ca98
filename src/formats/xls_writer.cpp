#include "formats/xls_writer.h"

#include <gsf/gsf.h>

#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <mutex>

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

std::u16string utf16(const std::string& utf8) { return utf8_to_utf16(utf8); }

// A sheet name as BIFF8 stores it: length, flags, UTF-16 characters (at most 31).
std::string short_string(const std::string& text)
{
    std::u16string w = utf16(text).substr(0, 31);
    std::string out;
    out += static_cast<char>(w.size());
    out += '\x01';
    for (char16_t ch : w) put16(out, ch);
    return out;
}

// The shared string table: SST and CONTINUE records, strings split across them as BIFF8 does.
std::string sst_records(const std::vector<std::u16string>& strings, uint32_t total)
{
    std::string out;
    std::string body;
    put32(body, total);
    put32(body, static_cast<uint32_t>(strings.size()));
    unsigned type = 0x00FC;
    auto flush = [&] {
        record(out, type, body);
        body.clear();
        type = 0x003C;
    };
    for (const auto& s : strings) {
        if (body.size() + 3 + 2 > max_record) flush();  // the string's header stays in one record
        put16(body, static_cast<unsigned>(s.size()));
        body += '\x01';
        size_t i = 0;
        while (i < s.size()) {
            size_t room = (max_record - body.size()) / 2;
            if (room == 0) {
                flush();
                body += '\x01';  // a string going on in a CONTINUE starts it with its flags
                continue;
            }
            size_t n = std::min(room, s.size() - i);
            for (size_t k = 0; k < n; ++k) put16(body, s[i + k]);
            i += n;
        }
    }
    flush();
    return out;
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

void write_ole(const std::string& path, const std::string& stream)
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
    GError* err = nullptr;
    GsfOutput* file = gsf_output_stdio_new(path.c_str(), &err);
    if (!file) {
        if (err) g_error_free(err);
        throw Error(format("无法写入文件：{}", path));
    }
    GsfOutfile* ole = gsf_outfile_msole_new(file);
    g_object_unref(file);
    GsfOutput* book = gsf_outfile_new_child(ole, "Workbook", FALSE);
    bool ok = book && gsf_output_write(book, stream.size(), reinterpret_cast<const guint8*>(stream.data()));
    if (book) {
        ok = gsf_output_close(book) && ok;
        g_object_unref(book);
    }
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    if (!ok) throw Error(format("无法写入文件：{}", path));
}

}  // namespace

void write_xls(const std::string& path, const std::vector<XlsSheet>& sheets)
{
    // shared strings, in order of first use
    std::vector<std::u16string> strings;
    std::unordered_map<std::string, uint32_t> index;  // by the cell's own text
    std::vector<uint32_t> cell_strings;                 // each text cell's entry, in cell order
    uint32_t total = 0;
    for (const auto& sheet : sheets)
        for (size_t r = 0; r < std::min<size_t>(sheet.rows.size(), 65536); ++r)
            for (size_t c = 0; c < std::min<size_t>(sheet.rows[r].size(), 256); ++c)
                if (auto t = std::get_if<std::string>(&sheet.rows[r][c])) {
                    ++total;
                    auto [it, inserted] = index.try_emplace(*t, static_cast<uint32_t>(strings.size()));
                    if (inserted) strings.push_back(utf16(*t).substr(0, 32767));
                    cell_strings.push_back(it->second);
                }
    size_t next_string = 0;

    // the sheets' streams
    std::vector<std::string> sheet_streams;
    for (const auto& sheet : sheets) {
        std::string s;
        record(s, 0x0809, bof(0x0010));
        size_t rows = std::min<size_t>(sheet.rows.size(), 65536), cols = 0;
        for (size_t r = 0; r < rows; ++r) cols = std::max(cols, std::min<size_t>(sheet.rows[r].size(), 256));
        std::string dim;
        put32(dim, 0);
        put32(dim, static_cast<uint32_t>(rows));
        put16(dim, 0);
        put16(dim, static_cast<unsigned>(cols));
        put16(dim, 0);
        record(s, 0x0200, dim);
        s.reserve(s.size() + rows * std::max<size_t>(cols, 1) * 18);
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < std::min<size_t>(sheet.rows[r].size(), 256); ++c) {
                const CellValue& v = sheet.rows[r][c];
                // row, column, the default cell format (15), then the value
                if (std::holds_alternative<std::string>(v)) {
                    put16(s, 0x00FD);
                    put16(s, 10);
                    put16(s, static_cast<unsigned>(r));
                    put16(s, static_cast<unsigned>(c));
                    put16(s, 15);
                    put32(s, cell_strings[next_string++]);
                } else if (auto d = std::get_if<double>(&v)) {
                    put16(s, 0x0203);
                    put16(s, 14);
                    put16(s, static_cast<unsigned>(r));
                    put16(s, static_cast<unsigned>(c));
                    put16(s, 15);
                    char bytes[8];
                    std::memcpy(bytes, d, 8);
                    s.append(bytes, 8);
                }
            }
        std::string window2;
        put16(window2, 0x06B6);
        put16(window2, 0);
        put16(window2, 0);
        put32(window2, 0x40);  // grid line colour: automatic
        put16(window2, 0);
        put16(window2, 0);
        put32(window2, 0);
        record(s, 0x023E, window2);
        record(s, 0x000A, "");
        sheet_streams.push_back(std::move(s));
    }

    // the workbook globals: fonts, formats, the sheets' names and places, the string table
    std::vector<size_t> offset_fields;  // where each sheet's offset goes in the globals
    auto globals = [&]() {
        std::string g;
        record(g, 0x0809, bof(0x0005));
        std::string cp;
        put16(cp, 1200);
        record(g, 0x0042, cp);
        std::string w1;
        for (unsigned v : {0x0000u, 0x0000u, 0x25BCu, 0x1572u, 0x0038u, 0x0000u, 0x0000u, 0x0001u, 0x0258u}) put16(w1, v);
        record(g, 0x003D, w1);
        std::string font;
        put16(font, 200);     // 10 points
        put16(font, 0);
        put16(font, 0x7FFF);  // automatic colour
        put16(font, 400);     // normal weight
        put16(font, 0);
        font += '\0';
        font += '\0';
        font += '\0';
        font += '\0';
        font += short_string("Arial");
        for (int i = 0; i < 5; ++i) record(g, 0x0031, font);  // index 4 is never used
        for (int i = 0; i < 16; ++i) {
            std::string xf;
            put16(xf, 0);                       // font
            put16(xf, 0);                       // number format: General
            put16(xf, i < 15 ? 0xFFF5 : 0x0001);  // style XFs, then the cell XF
            put16(xf, 0x0020);                    // alignment: bottom
            put16(xf, i < 15 ? 0xF400 : 0);       // which attributes the XF sets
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
        for (size_t i = 0; i < sheets.size(); ++i) {
            offset_fields.push_back(g.size() + 4);
            std::string bs;
            put32(bs, 0);
            bs += '\0';
            bs += '\0';
            bs += short_string(sheets[i].name);
            record(g, 0x0085, bs);
        }
        g += sst_records(strings, total);
        record(g, 0x000A, "");
        return g;
    };
    std::string stream = globals();
    size_t at = stream.size();
    for (size_t i = 0; i < sheet_streams.size(); ++i) {
        for (int k = 0; k < 4; ++k) stream[offset_fields[i] + static_cast<size_t>(k)] = static_cast<char>((at >> (8 * k)) & 0xFF);
        at += sheet_streams[i].size();
    }
    stream.reserve(at);
    for (const auto& s : sheet_streams) stream += s;

    fs::path target = fs_path(path);
    fs::path temp = target;
    temp += ".part";
    try {
        write_ole(path_text(temp), stream);
        fs::rename(temp, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

}  // namespace tavrin
