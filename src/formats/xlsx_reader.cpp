#include "formats/xlsx_reader.h"

#include <cmath>

#include <pugixml.hpp>

#include "formats/workbook_parts.h"
#include "formats/xlsx_xml.h"
#include "formats/zip_container.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "util/codec.h"
#include "util/exception.h"
#include "util/text.h"

namespace tavrin {

namespace {

// Upper bounds against a workbook that declares far more than it holds.
constexpr long max_columns = 16384;
constexpr long max_rows = 1048576;

pugi::xml_document parse(const std::string& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8))
        throw Error("工作簿内容无法解析");
    return doc;
}

// Gives the text of one part of a workbook's container piece by piece, as it is unpacked;
// false when the container has no such part.
bool read_part_pieces(const std::string& path, const std::string& part,
                      const std::function<void(std::string_view)>& piece)
{
    ZipReader zip(path);
    if (!zip.is_open()) throw Error(format("无法读取工作簿：{}", path));
    ZipReader::Entry entry;
    for (int rc; (rc = zip.next(entry)) != 0;) {
        if (rc < 0) throw Error(format("工作簿已损坏：{}", path));
        if (entry.name != part) continue;
        if (!zip.read_pieces(piece)) throw Error(format("工作簿已损坏：{}", path));
        return true;
    }
    return false;
}

using xlsx::item_text;
using xlsx::local_name;

}  // namespace

long column_of(std::string_view ref)
{
    long col = 0;
    size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) col = col * 26 + (ref[i] - 'A' + 1);
    return i == 0 ? -1 : col - 1;
}

XlsxReader::XlsxReader(const std::string& path, bool strict) : path_(path), strict_(strict)
{
    // One pass gathers the part names and the relationships, and the workbook and its shared
    // strings where they lie in nearly every workbook; parts that lie elsewhere are read after.
    xlsx::PackageIndex package;
    std::map<std::string, std::string> texts;
    {
        ZipReader zip(path);
        if (!zip.is_open()) throw Error(format("无法读取工作簿：{}", path));
        ZipReader::Entry entry;
        for (int rc; (rc = zip.next(entry)) != 0;) {
            if (rc < 0) throw Error(format("工作簿已损坏：{}", path));
            const bool relationships = xlsx::PackageIndex::is_relationships(entry.name);
            const std::string lower = to_lower(entry.name);
            if (!relationships && lower != "xl/workbook.xml" && lower != "xl/sharedstrings.xml") {
                package.add(entry.name);
                continue;
            }
            std::string data;
            if (!zip.read_entry(data)) throw Error(format("工作簿已损坏：{}", path));
            if (relationships) {
                package.add(entry.name, std::move(data));
            } else {
                package.add(entry.name);
                texts[entry.name] = std::move(data);
            }
        }
    }
    const auto parts = xlsx::find_workbook_parts(package, "xl/workbook.xml");
    if (!parts) {
        if (package.find("xl/workbook.xml").empty()) throw Error(format("不是工作簿：{}", path));
        throw Error("工作簿内容无法解析");
    }
    auto text_of = [&](const std::string& part) {
        if (auto it = texts.find(part); it != texts.end()) return std::move(it->second);
        std::string text;
        if (!read_part_pieces(path, part, [&](std::string_view piece) { text.append(piece); }))
            throw Error(format("工作簿已损坏：{}", path));
        return text;
    };
    std::map<std::string, std::string> targets;
    for (const auto& r : parts->workbook_relationships) targets[r.id] = r.target;
    auto wb = parse(text_of(parts->workbook));
    if (local_name(wb.document_element()) != "workbook") throw Error(format("不是工作簿：{}", path));
    for (pugi::xpath_node s : wb.select_nodes("//*[local-name()='sheet']")) {
        names_.push_back(s.node().attribute("name").value());
        std::string rid;
        for (pugi::xml_attribute a : s.node().attributes())
            if (std::string(a.name()).find(":id") != std::string::npos) rid = a.value();
        parts_.push_back(targets.count(rid)
                             ? targets[rid]
                             : xlsx::resolve_target(parts->workbook, format("worksheets/sheet{}.xml", names_.size())));
    }
    const std::string shared =
        !parts->shared_strings.empty() ? parts->shared_strings : package.find("xl/sharedStrings.xml");
    if (!shared.empty()) {
        auto ss = parse(text_of(shared));
        for (pugi::xml_node si : ss.document_element().children())
            if (si.type() == pugi::node_element && local_name(si) == "si") shared_strings_.push_back(item_text(si));
    }
}

namespace {

// Appends XML character data: entities resolved, line ends made line feeds (as an XML parser
// gives them).
void append_xml_text(std::string& out, std::string_view raw)
{
    for (size_t i = 0; i < raw.size(); ++i) {
        // plain text goes over as one piece, up to a line end or an entity
        size_t plain = i;
        while (plain < raw.size() && raw[plain] != '\r' && raw[plain] != '&') ++plain;
        out.append(raw.data() + i, plain - i);
        if (plain == raw.size()) return;
        i = plain;
        const char c = raw[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            continue;
        }
        if (c != '&') {
            out += c;
            continue;
        }
        const size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos || semi - i > 12) {
            out += c;
            continue;
        }
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (digits.empty() || *end != '\0' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                out.append(raw.substr(i, semi - i + 1));
            } else {
                append_code_point(static_cast<unsigned>(cp), out);
            }
        } else {
            out += c;  // not an entity XML knows: the ampersand stands, the text goes on after it
            continue;
        }
        i = semi;
    }
}

// Appends a CDATA section's text: as it stands, line ends made line feeds.
void append_xml_cdata(std::string& out, std::string_view raw)
{
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            out += raw[i];
            continue;
        }
        out += '\n';
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of an attribute in a tag's attribute text, or none.
std::optional<std::string_view> attribute(std::string_view attrs, std::string_view wanted)
{
    size_t i = 0;
    while (i < attrs.size()) {
        while (i < attrs.size() && xml_space(attrs[i])) ++i;
        const size_t name_start = i;
        while (i < attrs.size() && attrs[i] != '=' && !xml_space(attrs[i])) ++i;
        const std::string_view name = attrs.substr(name_start, i - name_start);
        while (i < attrs.size() && attrs[i] != '=') ++i;
        if (i >= attrs.size()) return std::nullopt;
        ++i;
        while (i < attrs.size() && xml_space(attrs[i])) ++i;
        if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return std::nullopt;
        const char quote = attrs[i++];
        size_t value_end = i;  // values are short: a plain loop
        while (value_end < attrs.size() && attrs[value_end] != quote) ++value_end;
        if (value_end == attrs.size()) return std::nullopt;
        if (name == wanted) return attrs.substr(i, value_end - i);
        i = value_end + 1;
    }
    return std::nullopt;
}

long long leading_integer(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A cell's text after leading spaces and a plus sign, when it is one whole number.
std::optional<double> whole_number(const std::string& text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && xml_space(*p)) ++p;
    if (p + 1 < end && *p == '+' && p[1] != '-' && p[1] != '+') ++p;
    double v = 0;
    const auto [stop, ec] = std::from_chars(p, end, v);
    if (ec == std::errc() && stop == end) return v;
    return std::nullopt;
}

// A cell's number: the text after leading spaces and a plus sign, read as a number where it
// is one whole, else as much of it as strtod reads (hexadecimal, a number out of range), 0
// for none.
double cell_number(const std::string& text)
{
    if (const auto v = whole_number(text)) return *v;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

namespace {

// The elements inside a cell that its value depends on.
enum CellPart : unsigned char { OtherPart, IsPart, RunPart, TextPart, ValuePart };

CellPart cell_part(std::string_view name)
{
    if (name == "is") return IsPart;
    if (name == "r") return RunPart;
    if (name == "t") return TextPart;
    if (name == "v") return ValuePart;
    return OtherPart;
}

}  // namespace

void XlsxReader::for_each_row(size_t index,
                              const std::function<void(long row, std::vector<CellValue>& cells)>& visit) const
{
    if (index >= parts_.size()) throw Error(format("工作簿中没有第{}个工作表：{}", index + 1, path_));
    // rows and cells are placed by their references; only cells present take room, so a
    // declared range larger than the content costs nothing
    long next_row = 0, row = -1, next_col = 0, col = 0;
    std::vector<CellValue> cells;
    bool in_sheet_data = false, in_row = false, in_cell = false;
    // the cell being read: its type, its first <v>, and an inline string's direct <t> or the
    // <t> of its runs (phonetic runs left out)
    std::string type, v_text, direct_t, runs;
    bool has_v = false, has_direct_t = false;
    std::vector<CellPart> open;  // the elements open inside the cell
    // the element whose text is taken: where it goes, how deep the element is; only its first
    // text or CDATA child counts, as an XML parser's first text node
    std::string* capture = nullptr;
    size_t capture_depth = 0;
    bool captured = false;
    auto take_text = [&](std::string_view text, bool cdata) {
        if (!capture || captured || text.empty() || open.size() != capture_depth) return;
        if (cdata) append_xml_cdata(*capture, text);
        else append_xml_text(*capture, text);
        captured = true;
    };
    long depth = 0;  // of all elements, for a sheet cut short
    bool root_seen = false;
    auto cell_fault = [&](const char* what) {
        return DamagedWorkbook(format("{}：工作表[{}]第{}行第{}列{}：{}", path_,
                                      index < names_.size() ? names_[index] : std::string(), row + 1, col + 1, what,
                                      v_text));
    };
    auto finish_cell = [&] {
        CellValue value;
        if (type == "s") {
            if (strict_) {
                size_t i = 0;
                const char* const end = v_text.data() + v_text.size();
                const auto [stop, ec] = std::from_chars(v_text.data(), end, i);
                if (ec != std::errc() || stop != end || i >= shared_strings_.size())
                    throw cell_fault("的共享字符串序号超出范围");
            }
            const auto i = static_cast<size_t>(std::max(0LL, leading_integer(v_text)));
            if (i < shared_strings_.size()) value = shared_strings_[i];
        } else if (type == "inlineStr") {
            value = has_direct_t ? direct_t : runs;
        } else if (type == "str" || type == "e") {
            value = v_text;
        } else if (has_v) {
            // a date cell ("d") holds its date as text
            if (strict_ && type != "d") {
                const auto v = whole_number(v_text);
                if (!v || !std::isfinite(*v)) throw cell_fault("的数值不是数字");
            }
            value = cell_number(v_text);  // numbers, dates (serial days) and booleans (1/0)
        }
        in_cell = false;
        if (std::holds_alternative<std::monostate>(value)) return;
        if (cells.size() <= static_cast<size_t>(col)) cells.resize(static_cast<size_t>(col) + 1);
        cells[static_cast<size_t>(col)] = std::move(value);
    };
    // reads what `xml` holds of the sheet's text and gives how much of it was used: all of it
    // when it is the last piece, else up to the construct that is not complete yet
    auto feed = [&](std::string_view xml, bool last) -> size_t {
        const size_t n = xml.size();
        size_t i = 0;
        while (i < n) {
            // the text between tags is short in a sheet: a plain loop finds the next tag sooner
            // than a call would
            size_t lt = i;
            while (lt < n && xml[lt] != '<') ++lt;
            if (lt == n) return last ? n : i;
            const size_t text_at = i;
            i = lt;
            const char next = i + 1 < n ? xml[i + 1] : '\0';
            if (i + 9 > n && !last) return text_at;  // too little to tell what comes
            if (next == '!' && xml.substr(i, 4) == "<!--") {
                const size_t end = xml.find("-->", i + 4);
                if (end == std::string::npos && !last) return text_at;
                if (end == std::string::npos) throw Error("工作簿内容无法解析");
                take_text(xml.substr(text_at, lt - text_at), false);
                i = end + 3;
                continue;
            }
            if (next == '!' && xml.substr(i, 9) == "<![CDATA[") {
                const size_t end = xml.find("]]>", i + 9);
                if (end == std::string::npos && !last) return text_at;
                if (end == std::string::npos) throw Error("工作簿内容无法解析");
                take_text(xml.substr(text_at, lt - text_at), false);
                take_text(xml.substr(i + 9, end - i - 9), true);
                i = end + 3;
                continue;
            }
            if (next == '?' || next == '!') {
                const size_t end = xml.find('>', i);
                if (end == std::string::npos && !last) return text_at;
                if (end == std::string::npos) throw Error("工作簿内容无法解析");
                take_text(xml.substr(text_at, lt - text_at), false);
                i = end + 1;
                continue;
            }
            const bool closing = next == '/';
            size_t name_end = i + 1 + (closing ? 1 : 0);
            const size_t name_start = name_end;
            while (name_end < n && !xml_space(xml[name_end]) && xml[name_end] != '/' && xml[name_end] != '>')
                ++name_end;
            size_t gt = name_end;
            for (char quote = 0; gt < n; ++gt) {
                if (quote) {
                    if (xml[gt] == quote) quote = 0;
                } else if (xml[gt] == '"' || xml[gt] == '\'') {
                    quote = xml[gt];
                } else if (xml[gt] == '>') {
                    break;
                }
            }
            if (gt >= n) {
                if (!last) return text_at;
                throw Error("工作簿内容无法解析");
            }
            // the tag is whole: the text before it is used now
            take_text(xml.substr(text_at, lt - text_at), false);
            const bool empty_element = !closing && xml[gt - 1] == '/';
            std::string_view name = xml.substr(name_start, name_end - name_start);
            for (size_t k = 0; k < name.size(); ++k)  // a namespace prefix
                if (name[k] == ':') {
                    name.remove_prefix(k + 1);
                    break;
                }
            const std::string_view attrs = xml.substr(name_end, gt - name_end - (empty_element ? 1 : 0));
            i = gt + 1;
            // a sheet cut short or with a second root is not a sheet
            if (closing) {
                if (--depth < 0) throw Error("工作簿内容无法解析");
            } else {
                if (depth == 0 && root_seen) throw Error("工作簿内容无法解析");
                root_seen = true;
                if (!empty_element) ++depth;
            }
            if (closing && capture && open.size() == capture_depth) capture = nullptr;
            if (name == "sheetData") {
                in_sheet_data = !closing && !empty_element;
                continue;
            }
            if (!in_sheet_data) continue;
            if (name == "row" && in_cell) throw Error("工作簿内容无法解析");  // a cell left open
            if (name == "row") {
                if (closing) {
                    if (in_row) visit(row, cells);
                    in_row = false;
                    continue;
                }
                const auto r = attribute(attrs, "r");
                row = r ? static_cast<long>(leading_integer(std::string(*r)) - 1) : next_row;
                if (row < 0 || row >= max_rows) throw Error(format("行号无效：{}", row + 1));
                next_row = row + 1;
                cells.clear();
                next_col = 0;
                in_row = true;
                if (empty_element) {
                    visit(row, cells);
                    in_row = false;
                }
                continue;
            }
            if (!in_row) continue;
            if (name == "c" && open.empty()) {
                if (closing) {
                    if (in_cell) finish_cell();
                    continue;
                }
                const auto r = attribute(attrs, "r");
                col = r ? column_of(*r) : next_col;
                if (col < 0 || col >= max_columns)
                    throw Error(format("列号无效：{}", r ? std::string(*r) : std::string()));
                next_col = col + 1;
                const auto t = attribute(attrs, "t");
                if (t) type.assign(*t);
                else type.clear();
                v_text.clear();
                direct_t.clear();
                runs.clear();
                has_v = has_direct_t = false;
                in_cell = true;
                if (empty_element) finish_cell();
                continue;
            }
            if (!in_cell) continue;
            if (closing) {
                if (!open.empty()) open.pop_back();
                continue;
            }
            const CellPart part = cell_part(name);
            const bool in_c = open.empty();
            if (part == ValuePart && in_c && !has_v) {
                has_v = true;
                if (!empty_element) {
                    capture = &v_text;
                    capture_depth = open.size() + 1;
                    captured = false;
                }
            } else if (part == TextPart && !in_c && open.back() == IsPart && !has_direct_t) {
                has_direct_t = true;
                if (!empty_element) {
                    capture = &direct_t;
                    capture_depth = open.size() + 1;
                    captured = false;
                }
            } else if (part == TextPart && !in_c && open.back() == RunPart && open.size() >= 2 &&
                       open[open.size() - 2] == IsPart) {
                if (!empty_element) {
                    capture = &runs;
                    capture_depth = open.size() + 1;
                    captured = false;
                }
            }
            if (!empty_element) open.push_back(part);
        }
        return n;
    };
    // what a piece leaves is one construct not complete yet; it is completed from the start of
    // the next piece, and the rest of that piece is read where it lies
    std::string pending;
    if (strict_) {
        // the whole sheet must be XML: a tolerant reading of a damaged one would lose cells
        std::string xml;
        read_part_pieces(path_, parts_[index], [&](std::string_view piece) {
            if (xml.size() + piece.size() > (size_t(256) << 20)) throw Error(format("工作表过大：{}", path_));
            xml.append(piece);
        });
        pugi::xml_document doc;
        const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed)
            throw DamagedWorkbook(format("{}：工作表[{}]不是完整的XML（{}，偏移{}）", path_,
                                         index < names_.size() ? names_[index] : std::string(), parsed.description(),
                                         static_cast<long long>(parsed.offset)));
    }
    const bool found = read_part_pieces(path_, parts_[index], [&](std::string_view piece) {
        size_t at = 0;
        if (!pending.empty()) {
            const size_t carried = pending.size();
            const size_t lent = std::min(piece.size(), size_t(64) << 10);
            pending.append(piece.substr(0, lent));
            const size_t used = feed(pending, false);
            if (used < carried) {  // still not complete: the whole piece joins it
                pending.erase(0, used);
                pending.append(piece.substr(lent));
                // no cell's text comes near this
                if (pending.size() > (64u << 20)) throw Error("工作簿内容无法解析");
                return;
            }
            at = used - carried;
        }
        at += feed(piece.substr(at), false);
        pending.assign(piece.substr(at));
    });
    if (!found) throw Error(format("工作簿已损坏：{}", path_));
    feed(pending, true);
    if (depth != 0 || !root_seen) throw Error("工作簿内容无法解析");
}

XlsxSheetData XlsxReader::sheet(size_t index) const
{
    XlsxSheetData data;
    data.name = index < names_.size() ? names_[index] : std::string();
    for_each_row(index, [&](long row, std::vector<CellValue>& cells) {
        if (data.rows.size() <= static_cast<size_t>(row)) data.rows.resize(static_cast<size_t>(row) + 1);
        data.rows[static_cast<size_t>(row)] = std::move(cells);
    });
    return data;
}

}  // namespace tavrin
