#include "collectors/pb/pb_text_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

PBTextReader::PBTextReader(const std::string& path, Form form, const std::string& charset)
    : in_(fs_path(path), std::ios::binary), form_(form), charset_(charset), path_(path)
{
    if (!in_) throw Error(format("无法打开文件：{}", path));
    buffer_.resize(read_buffer + read_slack);
    while (end_ < 3 && fill()) {}
    const bool has_bom = std::string_view(buffer_.data(), end_).substr(0, 3) == "\xEF\xBB\xBF";
    if (has_bom) pos_ = 3;
    if (charset_.empty()) charset_ = has_bom ? "UTF-8" : "GB18030";
    const std::string cs = to_lower(charset_);
    gb_ = cs == "gb18030" || cs == "gbk" || cs == "gb2312";
    byte_split_ = gb_ || cs == "utf-8" || cs == "utf8";
    std::string_view bytes;
    while (raw_record(bytes))
        if (!bytes.empty()) {
            names_ = fields(bytes);
            owned_.resize(names_.size());  // sized once: views point into these strings
            return;
        }
    throw Error(format("文件没有标题行：{}", path));
}

PBTextReader::PBTextReader(const PBTextReader& other, Another)
    : in_(fs_path(other.path_), std::ios::binary), form_(other.form_), charset_(other.charset_), path_(other.path_),
      names_(other.names_), buffer_(read_buffer + read_slack, '\0'), byte_split_(other.byte_split_), gb_(other.gb_),
      raw_(other.raw_), owned_(other.names_.size())
{
    if (!in_) throw Error(format("无法打开文件：{}", path_));
}

std::unique_ptr<PBTextReader> PBTextReader::another() const
{
    return std::unique_ptr<PBTextReader>(new PBTextReader(*this, Another{}));
}

void PBTextReader::seek(uint64_t offset, size_t line)
{
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) throw Error(format("无法读取文件：{}", path_));
    base_ = offset;
    pos_ = end_ = 0;
    eof_ = false;
    line_ = line;
}

void PBTextReader::seek_line_start(uint64_t offset)
{
    seek(offset > 0 ? offset - 1 : 0, 0);
    if (offset == 0) return;
    for (;;) {  // past the first line feed from the byte before `offset` on
        const char* at = static_cast<const char*>(std::memchr(buffer_.data() + pos_, '\n', end_ - pos_));
        if (at) {
            pos_ = static_cast<size_t>(at - buffer_.data()) + 1;
            return;
        }
        pos_ = end_;
        if (!fill()) return;
    }
}

namespace {

// Whether a quoted field is still open after `bytes`, read as comma-separated text: a quote
// opens a field only at its start, and inside one "" is a quote and a lone " closes it (the
// rule of the CSV parser).
bool quote_open_after(std::string_view bytes, bool quoted)
{
    bool field_start = !quoted;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c != '"') continue;
            if (i + 1 < bytes.size() && bytes[i + 1] == '"') ++i;
            else quoted = false;
            continue;
        }
        if (c == '"' && field_start) quoted = true;
        field_start = c == ',';
    }
    return quoted;
}

}  // namespace

bool PBTextReader::fill()
{
    if (eof_) return false;
    if (base_ + end_ >= limit_) throw Error(format("第{}行的记录超出了读取范围：{}", line_ + 1, path_));
    if (pos_ > 0 && pos_ == end_) {
        base_ += end_;
        pos_ = end_ = 0;
    }
    // a record longer than the buffer doubles it
    if (end_ + read_slack == buffer_.size()) buffer_.resize((buffer_.size() - read_slack) * 2 + read_slack);
    size_t want = buffer_.size() - read_slack - end_;
    // up to a little past the bound: the record that starts before it is most often short
    constexpr size_t past_bound = 4096;
    const uint64_t at = base_ + end_;
    if (at < bound_ && want > past_bound && bound_ - at < want - past_bound)
        want = static_cast<size_t>(bound_ - at) + past_bound;
    in_.read(buffer_.data() + end_, static_cast<std::streamsize>(want));
    const auto got = static_cast<size_t>(in_.gcount());
    end_ += got;
    if (got == 0) eof_ = true;
    return got > 0;
}

bool PBTextReader::raw_record(std::string_view& bytes)
{
    // a line, and for comma-separated text the lines after it while a quoted field is open
    // (the bytes of a line break, a comma and a quote never occur inside a GB18030 character)
    size_t scan = pos_;  // where the current line starts
    size_t lines = 0;
    bool open = false;
    for (;;) {
        const char* at = static_cast<const char*>(std::memchr(buffer_.data() + scan, '\n', end_ - scan));
        size_t line_end = 0, next = 0;
        if (at) {
            line_end = static_cast<size_t>(at - buffer_.data());
            next = line_end + 1;
        } else if (!eof_) {
            // the record goes on past the buffer: keep it at the front and read more
            if (pos_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
                scan -= pos_;
                end_ -= pos_;
                base_ += pos_;
                pos_ = 0;
            }
            fill();
            continue;
        } else if (scan < end_) {
            line_end = next = end_;  // the last line, without a line feed
        } else {
            if (lines == 0) return false;
            break;  // a quoted field still open at the end of the file
        }
        ++lines;
        if (form_ == Csv) {
            const std::string_view line(buffer_.data() + scan, line_end - scan);
            if (open || line.find('"') != std::string_view::npos) open = quote_open_after(line, open);
        }
        scan = next;
        if (!open) break;
    }
    size_t record_end = scan;
    if (record_end > pos_ && buffer_[record_end - 1] == '\n') --record_end;
    if (record_end > pos_ && buffer_[record_end - 1] == '\r') --record_end;
    bytes = std::string_view(buffer_.data() + pos_, record_end - pos_);
    pos_ = scan;
    line_ += lines;
    return true;
}

std::string PBTextReader::decoded(std::string_view bytes) const
{
    try {
        return decode_text(bytes, charset_, true);
    } catch (const std::exception& e) {
        throw Error(format("第{}行无法按{}解码：{}：{}", line_, charset_, path_, e.what()));
    }
}

std::vector<std::string> PBTextReader::fields(std::string_view bytes)
{
    const std::string text = decoded(bytes);
    if (form_ == Bars) return split_text(text, '|');
    auto rows = parse_csv(text);
    if (rows.size() > 1) throw Error(format("第{}行不是一条完整的记录：{}", line_, path_));
    return rows.empty() ? std::vector<std::string>{} : std::move(rows.front());
}

std::string_view PBTextReader::own(size_t column, std::string_view text)
{
    owned_[column].assign(text);
    return owned_[column];
}

std::string_view PBTextReader::take_field(size_t column, std::string_view raw, bool high)
{
    if (!high) return raw;
    if (raw_) {
        if (!plain_gb18030(raw)) decoded(raw);  // the check
        return raw;
    }
    if (last_.size() <= column) last_.resize(column + 1);
    auto& [last_raw, last_text] = last_[column];
    if (!last_text.data() || raw != last_raw) {
        auto it = decoded_.find(raw);
        if (it == decoded_.end()) it = decoded_.emplace(std::string(raw), decoded(raw)).first;
        last_raw.assign(raw);
        last_text = it->second;
    }
    return last_text;
}

namespace {

// Sixteen bytes at a time, one bit per byte: the separators, the quotes and line breaks, and
// the bytes above ASCII.
struct Masks {
    uint32_t separators, special, high;
};

Masks masks16(const char* p, char separator)
{
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto equal = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    return {static_cast<uint32_t>(_mm_movemask_epi8(equal(separator))),
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal('"'), equal('\r')), equal('\n')))),
            static_cast<uint32_t>(_mm_movemask_epi8(v))};
#else
    Masks m{0, 0, 0};
    for (unsigned k = 0; k < 16; ++k) {
        const char c = p[k];
        m.separators |= static_cast<uint32_t>(c == separator) << k;
        m.special |= static_cast<uint32_t>(c == '"' || c == '\r' || c == '\n') << k;
        m.high |= static_cast<uint32_t>(static_cast<unsigned char>(c) >= 0x80) << k;
    }
    return m;
#endif
}

}  // namespace

// `b` lies in the read buffer, which has read_slack bytes after its end.
PBTextReader::LineScan PBTextReader::scan(std::string_view b, char separator)
{
    // where the separators are and which fields hold a byte above ASCII, and whether any byte
    // is a quote or a line break (for comma-separated text the scan stops there: such a record
    // is split another way)
    LineScan out;
    const bool stop_at_special = form_ == Csv;
    size_t* seps = seps_.data();
    const char* const p = b.data();
    const size_t n = b.size();
    size_t found = 0;
    bool high_here = false;  // the current field holds a byte above ASCII
    uint32_t special = 0, high = 0;
    for (size_t i = 0; i < n; i += 16) {
        Masks m = masks16(p + i, separator);  // past the record's end: the buffer's slack, not counted
        if (n - i < 16) {
            const uint32_t inside = (1u << (n - i)) - 1;
            m.separators &= inside;
            m.special &= inside;
            m.high &= inside;
        }
        special |= m.special;
        if (stop_at_special && special) break;
        high |= m.high;
        if (seps_.size() < found + 16) {  // room for this block's separators
            seps_.resize(std::max<size_t>(64, std::max(found + 16, seps_.size() * 2)));
            seps = seps_.data();
        }
        uint32_t rest = m.high;  // high bytes not yet given to a field
        for (uint32_t s = m.separators; s; s &= s - 1) {
            const unsigned at = static_cast<unsigned>(std::countr_zero(s));
            const uint32_t before = (1u << at) - 1;
            seps[found++] = (i + at) | (high_here || (rest & before) != 0 ? high_field : 0);
            high_here = false;
            rest &= ~before;
        }
        high_here |= rest != 0;
    }
    out.last_high = high_here;
    out.high = high != 0;
    out.special = special != 0;
    out.separators = found;
    return out;
}

size_t PBTextReader::split(std::string_view b, PBFieldViews& values)
{
    size_t count = 0;
    auto put = [&](size_t column, std::string_view raw, bool high) {
        if (column < values.size()) {
            if (high) values[column] = take_field(column, raw, high);
            else values[column] = raw;
        } else if (high && !(raw_ && plain_gb18030(raw))) {
            // a field past the header's columns is not kept, but a record that does not decode
            // fails all the same
            decoded(raw);
        }
    };
    const size_t n = b.size();
    const LineScan line = scan(b, form_ == Bars ? '|' : ',');
    // the separators found are the fields' bounds when no character can hold a "|" byte (no
    // byte above ASCII in a GB code page) and, in comma-separated text, no byte is a quote or
    // a line break
    if (form_ == Bars ? !(line.high && gb_) : !line.special) {
        const size_t* const seps = seps_.data();
        size_t start = 0;
        for (size_t k = 0; k <= line.separators; ++k) {
            const size_t end = k < line.separators ? seps[k] & ~high_field : n;
            const bool high = k < line.separators ? (seps[k] & high_field) != 0 : line.last_high;
            const std::string_view raw(b.data() + start, end - start);
            if (k < values.size() && !high) values[k] = raw;
            else put(k, raw, high);
            start = end + 1;
        }
        return line.separators + 1;
    }
    size_t i = 0;
    if (form_ == Bars) {
        for (;;) {
            const size_t start = i;
            bool high = false;
            while (i < n && b[i] != '|') {
                const auto c = static_cast<unsigned char>(b[i]);
                if (c < 0x80) {
                    ++i;
                    continue;
                }
                high = true;
                // a GB character's second byte may be "|": step over whole characters
                if (c >= 0x81 && c <= 0xFE && i + 1 < n)
                    i += (static_cast<unsigned char>(b[i + 1]) >= 0x30 && static_cast<unsigned char>(b[i + 1]) <= 0x39)
                             ? 4
                             : 2;
                else ++i;
            }
            i = std::min(i, n);
            put(count++, b.substr(start, i - start), high);
            if (i >= n) break;
            ++i;  // the "|"
        }
        return count;
    }
    // comma-separated, as the CSV parser reads it: a quote opens a field only at its start,
    // "" inside one is a quote; a line break outside quotes ends the record
    for (;;) {
        if (i < n && b[i] == '"') {
            // the text up to the closing quote; when the field ends right there it is a view
            // into the record, else it is put together (doubled quotes, text after the quote)
            const size_t open = i + 1;
            const size_t close = b.find('"', open);
            const size_t after = close == std::string_view::npos ? n : close + 1;
            if (close != std::string_view::npos && (after == n || b[after] == ',')) {
                const std::string_view text = b.substr(open, close - open);
                put(count, text, has_non_ascii(text));
                i = after;
            } else {
                unquoted_.clear();
                ++i;
                bool quoted = true;
                for (; i < n; ++i) {
                    const char c = b[i];
                    if (quoted) {
                        if (c != '"') unquoted_ += c;
                        else if (i + 1 < n && b[i + 1] == '"') {
                            unquoted_ += '"';
                            ++i;
                        } else quoted = false;
                        continue;
                    }
                    if (c == ',' || c == '\n' || c == '\r') break;
                    unquoted_ += c;
                }
                const bool high = has_non_ascii(unquoted_);
                // the text is kept in the reader's string for its column; one to be decoded (the
                // decoded text is kept) or past the header's columns is only looked at
                put(count,
                    (high && !raw_) || count >= values.size() ? std::string_view(unquoted_) : own(count, unquoted_),
                    high);
            }
        } else {
            size_t end = i;
            while (end < n && b[end] != ',' && b[end] != '\n' && b[end] != '\r') ++end;
            const std::string_view raw = b.substr(i, end - i);
            put(count, raw, has_non_ascii(raw));
            i = end;
        }
        ++count;
        if (i >= n) break;
        if (b[i] != ',') {
            // a line break outside quotes: the rest would be another record
            size_t rest = i + (b[i] == '\r' && i + 1 < n && b[i + 1] == '\n' ? 2 : 1);
            if (rest < n) throw Error(format("第{}行不是一条完整的记录：{}", line_, path_));
            break;
        }
        ++i;
        if (i == n) {
            put(count++, {}, false);  // a trailing comma: one more, empty field
            break;
        }
    }
    return count;
}

bool PBTextReader::next_plain_bars(PBFieldViews& values)
{
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    const char* const base = buffer_.data() + pos_;
    const size_t avail = end_ - pos_;
    const size_t columns = names_.size();
    values.resize(columns);
    size_t count = 0, start = 0;
    const __m128i bar = _mm_set1_epi8('|'), feed = _mm_set1_epi8('\n');
    for (size_t i = 0; i < avail; i += 16) {
        // past the data: the buffer's slack, not counted
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        const uint32_t inside = avail - i < 16 ? (1u << (avail - i)) - 1 : 0xFFFFu;
        const uint32_t feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed))) & inside;
        const uint32_t before = feeds ? (1u << std::countr_zero(feeds)) - 1 : inside;
        if (static_cast<uint32_t>(_mm_movemask_epi8(v)) & before) return false;  // not ASCII
        for (uint32_t b = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bar))) & before; b; b &= b - 1) {
            const size_t at = i + static_cast<size_t>(std::countr_zero(b));
            if (count < columns) values[count] = std::string_view(base + start, at - start);
            ++count;
            start = at + 1;
        }
        if (!feeds) continue;
        const size_t line_end = i + static_cast<size_t>(std::countr_zero(feeds));
        const size_t record_end = line_end > start && base[line_end - 1] == '\r' ? line_end - 1 : line_end;
        if (record_end == 0 || count + 1 != columns) return false;  // an empty line, or a wrong count
        values[count] = std::string_view(base + start, record_end - start);
        pos_ += line_end + 1;
        ++line_;
        return true;
    }
#else
    (void)values;
#endif
    return false;  // the line goes on past the buffer
}

bool PBTextReader::next(PBFieldViews& values)
{
    // decoded texts that never repeat stay few; dropped only between records, while no view
    // points into them
    if (decoded_.size() > 100000) {
        decoded_.clear();
        last_.clear();
    }
    if (form_ == Bars && byte_split_ && offset() < bound_ && next_plain_bars(values)) return true;
    std::string_view bytes;
    while (offset() < bound_ && raw_record(bytes)) {
        if (bytes.empty()) continue;  // an empty line
        values.resize(names_.size());
        size_t count = 0;
        if (byte_split_) {
            count = split(bytes, values);
        } else {
            std::vector<std::string> f = fields(bytes);
            count = f.size();
            for (size_t i = 0; i < names_.size() && i < f.size(); ++i) values[i] = own(i, f[i]);
        }
        if (form_ == Bars && count != names_.size())
            throw Error(format("第{}行有{}个字段，标题行有{}个：{}", line_, count, names_.size(), path_));
        for (size_t i = count; i < names_.size(); ++i) values[i].reset();
        return true;
    }
    return false;
}

bool plain_gb18030(std::string_view b)
{
    for (size_t i = 0; i < b.size();) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c == 0x80 || c == 0xFF || i + 1 >= b.size()) return false;
        const auto t = static_cast<unsigned char>(b[i + 1]);
        if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
        i += 2;
    }
    return true;
}

FieldFilter PBTextReader::value_filter(const FieldFilter& filter) const
{
    FieldFilter out = filter;
    if (raw_)
        for (auto& [key, accepted] : out)
            for (auto& a : accepted) a = encode_text(a, "GB18030", false);
    return out;
}

}  // namespace tavrin
