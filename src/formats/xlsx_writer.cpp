/*
 * Writes workbooks by two routes that both fill a temporary file and rename it onto the target
 * only on success. One route hands the sheets to an entry point looked up in a separate module and
 * turns its result code into an Error. The other takes typed cell values, checks them against the
 * format's limits, builds every XML part in memory and then stores the parts through ZipWriter.
 * Within that route the sheets share one table of strings, so the string part can be finished only
 * after the last cell has been seen.
 */
#include "formats/xlsx_writer.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>

#include "formats/zip_container.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/module.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Writes through a temporary file renamed into place; `write` is the module's entry for the
// kind of sheets.
template <class Sheet>
void write_sheets(const std::string& path, const std::vector<Sheet>& sheets, const char* symbol)
{
    // each kind of sheets has its one entry point, looked up once
    static const auto write = module_entry<xlsx_module::WriteFn<Sheet>>(TAVRIN_XLSX_MODULE, symbol);
    const fs::path target = fs_path(path);
    const fs::path temp = temp_path_for(target);
    std::string why;
    // The module is given the temporary path, never the target. It answers with a result code and
    // leaves the detail in why, which for BadSheetName is used as the sheet's name in the message.
    const int result = write(path_text(temp).c_str(), &sheets, &why);
    std::error_code ec;
    // This runs before the switch because each failing case throws. Passing ec keeps a failed
    // removal from throwing and hiding the real error.
    if (result != xlsx_module::Ok) fs::remove(temp, ec);
    switch (result) {
    // Only Ok leaves the switch normally, so the rename below is reached only with a completely
    // written file.
    case xlsx_module::Ok: break;
    case xlsx_module::CannotCreate: throw Error(format("无法创建文件：{}", path));
    case xlsx_module::BadSheetName:
        throw Error(format("保存文件失败：{}：{}", path, format("工作表名称无效：{}", why)));
    default: throw Error(format("保存文件失败：{}：{}", path, why));
    }
    if (!commit_temp_file(temp, target, ec)) throw Error(format("保存文件失败：{}：{}", path, ec.message()));
}

}  // namespace

void write_xlsx(const std::string& path, const std::vector<XlsxSheet>& sheets)
{
    write_sheets(path, sheets, xlsx_module::write_text_symbol);
}

namespace {

// --- values: written here, so that every number keeps the shortest text that reads back ---

// "A", "B", … "Z", "AA", … for a column index from 0.
std::string column_name(size_t column)
{
    std::string name;
    // Bijective base 26, last letter first: there is no zero digit, hence the 1 added at the start
    // and taken off in each step. Column 27 starts with c = 28, giving 27 % 26 = 1, "B"; then c =
    // 27 / 26 = 1 gives "A" in front, so "AB".
    for (size_t c = column + 1; c > 0; c = (c - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
    return name;
}

// Text as XML character data; characters XML cannot hold are written as the format's _xHHHH_.
void append_escaped(std::string& out, std::string_view text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;  // a parser would read a raw one as a line feed
        default:
            // Tab and line feed are legal in XML and go out raw. Other control bytes become, for
            // example, _x0001_. The test uses the unsigned c because char may be signed, and the
            // bytes of a UTF-8 sequence, 0x80 and up, would then be negative and look like control
            // characters.
            if (c < 0x20 && ch != '\t' && ch != '\n') out += format("_x{:04X}_", c);
            else out += ch;
        }
    }
}

// The length of UTF-8 text in UTF-16 units, as a workbook counts a cell's characters.
size_t utf16_length(std::string_view text)
{
    size_t n = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Continuation bytes (10xxxxxx) add nothing, so each character is counted at its lead
        // byte. A lead byte from 0xF0 starts a four-byte sequence, which needs a surrogate pair in
        // UTF-16: "é" (C3 A9) counts 1, an emoji (F0 9F 98 80) counts 2.
        if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// Whether a sheet name is one a workbook can hold: 1 to 31 characters, none of []:*?/\, not
// beginning or ending with an apostrophe.
bool valid_sheet_name(const std::string& name)
{
    size_t characters = 0;
    for (const char c : name) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // The lower bound has to be tested first: front() and back() are undefined on an empty string,
    // and && stops before reaching them.
    return characters >= 1 && characters <= 31 && name.find_first_of("[]:*?/\\") == std::string::npos &&
           name.front() != '\'' && name.back() != '\'';
}

const char* const xml_head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* const main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const package_rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
// A common prefix; each use appends the rest of the content type, such as "worksheet+xml".
const char* const office_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";

// The parts of a workbook holding the sheets, in container order.
std::vector<std::pair<std::string, std::string>> workbook_parts(const std::vector<XlsxValueSheet>& sheets)
{
    std::vector<std::pair<std::string, std::string>> parts;
    std::string types = std::string(xml_head) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
                        "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                        office_type + "sheet.main+xml\"/>";
    std::string workbook =
        std::string(xml_head) + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns + "\"><sheets>";
    std::string workbook_rels = std::string(xml_head) + "<Relationships xmlns=\"" + package_rel_ns + "\">";
    // shared holds the distinct strings in order of first use, and shared_index maps each to its
    // position there. Cells refer to strings by that position, so the order must not change once a
    // cell is written.
    std::vector<std::string> shared;
    std::unordered_map<std::string, size_t> shared_index;
    size_t shared_uses = 0;
    std::vector<std::string> sheet_parts;
    for (size_t i = 0; i < sheets.size(); ++i) {
        const auto& sheet = sheets[i];
        // One number ties a sheet together: its part name, sheetId and relationship id all use n,
        // so the second sheet is sheet2.xml, sheetId 2 and rId2. Changing one of these alone
        // breaks the link.
        const std::string n = std::to_string(i + 1);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"" + office_type +
                 "worksheet+xml\"/>";
        workbook += "<sheet name=\"";
        append_escaped(workbook, sheet.name);
        workbook += "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        workbook_rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(rel_ns) +
                         "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        std::string xml = std::string(xml_head) + "<worksheet xmlns=\"" + main_ns + "\"><sheetData>";
        for (size_t r = 0; r < sheet.rows.size(); ++r) {
            const std::string row_number = std::to_string(r + 1);
            // The row element is opened at the first cell that has content, so a row of blanks
            // leaves nothing behind. Later rows keep their place because r carries the real row
            // number.
            bool open = false;
            for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const CellValue& v = sheet.rows[r][c];
                const auto* d = std::get_if<double>(&v);
                const auto* text = std::get_if<std::string>(&v);
                // Blank cells and empty strings are both left out; neither reaches the string
                // table.
                if (!d && (!text || text->empty())) continue;
                if (!open) {
                    xml += "<row r=\"" + row_number + "\">";
                    open = true;
                }
                const std::string ref = column_name(c) + row_number;
                // A cell without a t attribute is numeric. NaN and infinity fall through to the
                // string path below.
                if (d && std::isfinite(*d)) {
                    xml += "<c r=\"" + ref + "\"><v>" + float_repr(*d) + "</v></c>";
                    continue;
                }
                const std::string& s = d ? float_repr(*d) : *text;  // a value a cell cannot hold goes as text
                // emplace leaves an existing entry alone, and shared.size() is the index a new
                // string is about to take. Cells "a", "b", "a" get 0, 1, 0, with three uses and
                // two distinct strings.
                auto [at, added] = shared_index.emplace(s, shared.size());
                if (added) shared.push_back(s);
                ++shared_uses;
                xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(at->second) + "</v></c>";
            }
            if (open) xml += "</row>";
        }
        xml += "</sheetData></worksheet>";
        sheet_parts.push_back(std::move(xml));
    }
    // These ids follow on from the sheets' ids: with three sheets, which hold rId1 to rId3, styles
    // get rId4 and strings rId5.
    const std::string styles_id = "rId" + std::to_string(sheets.size() + 1);
    const std::string strings_id = "rId" + std::to_string(sheets.size() + 2);
    types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + std::string(office_type) +
             "styles+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + office_type +
             "sharedStrings+xml\"/></Types>";
    workbook += "</sheets></workbook>";
    workbook_rels += "<Relationship Id=\"" + styles_id + "\" Type=\"" + std::string(rel_ns) +
                     "/styles\" Target=\"styles.xml\"/><Relationship Id=\"" + strings_id + "\" Type=\"" + rel_ns +
                     "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    // count is the number of cells that refer to a string, uniqueCount the number of entries; both
    // are final only after the sheet loop.
    std::string strings = std::string(xml_head) + "<sst xmlns=\"" + main_ns + "\" count=\"" +
                          std::to_string(shared_uses) + "\" uniqueCount=\"" + std::to_string(shared.size()) + "\">";
    for (const auto& s : shared) {
        // Without xml:space="preserve", a reader may drop spaces at the beginning or end of the
        // text.
        strings += "<si><t xml:space=\"preserve\">";
        append_escaped(strings, s);
        strings += "</t></si>";
    }
    strings += "</sst>";
    // The cells carry no style attribute, so they all use the first cellXfs entry, which is the
    // only one here.
    const std::string styles =
        std::string(xml_head) + "<styleSheet xmlns=\"" + main_ns +
        "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
        "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
        "<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
        "builtinId=\"0\"/></cellStyles></styleSheet>";
    parts.emplace_back("[Content_Types].xml", std::move(types));
    parts.emplace_back("_rels/.rels", std::string(xml_head) + "<Relationships xmlns=\"" + package_rel_ns +
                                          "\"><Relationship Id=\"rId1\" Type=\"" + rel_ns +
                                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    parts.emplace_back("xl/workbook.xml", std::move(workbook));
    parts.emplace_back("xl/_rels/workbook.xml.rels", std::move(workbook_rels));
    for (size_t i = 0; i < sheet_parts.size(); ++i)
        parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", std::move(sheet_parts[i]));
    parts.emplace_back("xl/styles.xml", styles);
    parts.emplace_back("xl/sharedStrings.xml", std::move(strings));
    return parts;
}

}  // namespace

void write_xlsx_values(const std::string& path, const std::vector<XlsxValueSheet>& sheets)
{
    if (sheets.empty()) throw Error(format("保存文件失败：{}：{}", path, "没有工作表"));
    std::set<std::string> names;
    for (const auto& sheet : sheets) {
        // Names are compared after to_lower, so "Data" and "data" in one workbook are refused as
        // duplicates. An invalid name is rejected before it is inserted.
        if (!valid_sheet_name(sheet.name) || !names.insert(to_lower(sheet.name)).second)
            throw Error(format("保存文件失败：{}：{}", path, format("工作表名称无效：{}", sheet.name)));
        // what a workbook can hold: rows, columns, characters in a cell
        bool fits = sheet.rows.size() <= 1048576;
        for (const auto& row : sheet.rows) {
            fits = fits && row.size() <= 16384;
            for (const auto& v : row)
                if (const auto* text = std::get_if<std::string>(&v)) fits = fits && utf16_length(*text) <= 32767;
        }
        if (!fits) throw Error(format("保存文件失败：{}：{}", path, format("工作表超出工作簿的容量：{}", sheet.name)));
    }
    // Everything is built in memory before the temporary file is opened, so an exception here
    // leaves no file behind.
    const auto parts = workbook_parts(sheets);
    const fs::path target = fs_path(path);
    const fs::path temp = temp_path_for(target);
    // the container is closed before anything is removed: an open file cannot be on every system
    std::string failure;
    bool opened = true;
    {
        ZipWriter zip(path_text(temp), "");
        const long long fixed_time = 946684800;  // 2000-01-01: the same sheets give the same bytes
        if (!zip.is_open()) opened = false;
        for (size_t i = 0; opened && failure.empty() && i < parts.size(); ++i) {
            const auto& [name, text] = parts[i];
            // The size is announced before the data, so both calls must take it from the same
            // text.
            if (!zip.add(name, static_cast<long long>(text.size()), fixed_time, false) ||
                !zip.write(text.data(), text.size()))
                failure = zip.error();
        }
        // A failed close counts as a failed save, even when every part was written.
        if (opened && failure.empty() && !zip.close()) failure = zip.error();
    }
    std::error_code ec;
    if (opened && failure.empty() && commit_temp_file(temp, target, ec)) return;
    // The message has to be taken before the removal below, which overwrites ec.
    if (opened && failure.empty()) failure = ec.message();
    fs::remove(temp, ec);
    if (!opened) throw Error(format("无法创建文件：{}", path));
    throw Error(format("保存文件失败：{}：{}", path, failure));
}

}  // namespace tavrin
