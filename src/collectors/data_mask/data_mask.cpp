#include "collectors/data_mask/data_mask.h"
#include "collectors/data_mask/deep_mask.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "formats/workbook_parts.h"
#include "formats/xlsx_xml.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/xls_reader.h"
#include "formats/xls_writer.h"
#include "formats/zip_container.h"
#include "util/codec.h"
#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

// --- records ----------------------------------------------------------------------------

const FieldTable& FakeProduct::field_table()
{
    static const FieldTable t =
        Fields<FakeProduct>().text("name", &FakeProduct::name).text("original_symbol", &FakeProduct::original_symbol);
    return t;
}

ConditionDataMaskDeepMask::ConditionDataMaskDeepMask() : fake_num_map{{"债券投资", "3"}, {"基金投资", "2"}} {}

const FieldTable& ConditionDataMaskDeepMask::field_table()
{
    static const FieldTable t = Fields<ConditionDataMaskDeepMask>()
                                    .text("name", &ConditionDataMaskDeepMask::name)
                                    .integer("fake_num", &ConditionDataMaskDeepMask::fake_num)
                                    .map("fake_num_map", &ConditionDataMaskDeepMask::fake_num_map)
                                    .records("fake_products", &ConditionDataMaskDeepMask::fake_products);
    return t;
}

const FieldTable& ConditionDataMask::field_table()
{
    static const FieldTable t =
        Fields<ConditionDataMask>()
            .text("input_path", &ConditionDataMask::input_path, check_not_empty)
            .text("input_file", &ConditionDataMask::input_file, check_not_empty)
            .text("output_path", &ConditionDataMask::output_path, check_not_empty)
            .text("output_file", &ConditionDataMask::output_file, check_not_empty)
            .custom(
                "sensitive_word", [](const ConditionDataMask& r) { return Value(r.sensitive_word()); },
                [](ConditionDataMask& r, const Value& v) {
                    r.set_sensitive_word(field_conv::to_string_value(v, "sensitive_word"));
                })
            .record("deep_mask", &ConditionDataMask::deep_mask);
    return t;
}

std::string ConditionDataMask::sensitive_word() const { return join(sensitive_words, ";"); }

void ConditionDataMask::set_sensitive_word(const std::string& text)
{
    sensitive_words.clear();
    size_t pos = 0;
    for (;;) {
        size_t next = text.find(';', pos);
        sensitive_words.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    if (text.empty()) sensitive_words.clear();
}

bool ConditionDataMask::equals(const Condition& other) const
{
    auto* o = dynamic_cast<const ConditionDataMask*>(&other);
    return o && input_path == o->input_path && input_file == o->input_file && output_path == o->output_path &&
           output_file == o->output_file && sensitive_word() == o->sensitive_word();
}

const FieldTable& DataMask::field_table()
{
    static const FieldTable t;
    return t;
}

const FieldTable& FilterDataMask::field_table()
{
    // no client in the task file: the dialog's DataMask client stores nothing
    static const FieldTable t = Fields<Filter>()
                                    .text("name", &Filter::name)
                                    .records("filter_conditions", &Filter::filter_conditions)
                                    .text("import_condition_file", &Filter::import_condition_file)
                                    .record("client", &Filter::client, false);
    return t;
}

// --- formats and words ------------------------------------------------------------------

FileFormat get_file_format(const std::string& path)
{
    std::ifstream in(fs_path(path), std::ios::binary);
    char head[5] = {0};
    in.read(head, 5);
    const std::string first(head, static_cast<size_t>(in.gcount()));
    if (first.size() >= 2) {
        if (first[0] == '\xD0' && first[1] == '\xCF') return FileFormatXLS;
        if (first[0] == 'P' && first[1] == 'K') return FileFormatXLSX;
        if (first[0] == '\x09' && first[1] == '\x04') return FileFormatExcel2;
    }
    if (first == "<html") return FileFormatHTML;
    if (first == "<?xml") return FileFormatXML;
    return FileFormatTxt;
}

bool DataMask::holds_word(std::string_view value, const std::vector<std::string>& words)
{
    for (const auto& word : words)
        if (!word.empty() && value.find(word) != std::string_view::npos) return true;
    return false;
}

std::string DataMask::mask_word(std::string_view value, const std::vector<std::string>& words)
{
    std::string out(value);
    for (const auto& word : words) {
        if (word.empty()) continue;
        for (size_t pos = out.find(word); pos != std::string::npos; pos = out.find(word, pos))
            out.erase(pos, word.size());
    }
    return out;
}

namespace {

bool ends_with_ci(const std::string& name, const std::string& ext) { return ends_with(to_lower(name), ext); }

// Writes bytes through a temporary beside the target, renamed into place when complete.
void write_replacing(const std::string& path, const std::string& bytes) { write_file_atomic(path, bytes); }

}  // namespace

bool DataMask::transfer(const std::string& input, const std::string& output, const std::vector<std::string>& words)
{
    switch (get_file_format(input)) {
    case FileFormatTxt:
    case FileFormatHTML:
    case FileFormatXML: return transfer_txt(input, output, words);
    case FileFormatXLS: return transfer_xls(input, output, words);
    case FileFormatXLSX: return transfer_xlsx(input, output, words);
    default: TLOG_ERROR(format("不支持的格式: {}", input)); return false;
    }
}

namespace {

bool is_multibyte_utf8(const std::string& bytes)
{
    if (!has_non_ascii(bytes)) return false;
    try {
        decode_text(bytes, "UTF-8", true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool DataMask::transfer_txt(const std::string& input, const std::string& output, const std::vector<std::string>& words)
{
    const std::string name = path_text(fs_path(input).filename());
    std::string first_codepage;
    const std::string bytes = read_file(input);
    if (ends_with_ci(name, ".csv") || ends_with_ci(name, ".txt")) {
        // text that is valid UTF-8 and holds multi-byte sequences is UTF-8: read as GB18030,
        // most such bytes decode too, as other words, and no sensitive word would match
        first_codepage = is_multibyte_utf8(bytes) ? "UTF-8" : "GB18030";
    } else {
        std::string first_line = sanitize_utf8(bytes.substr(0, bytes.find('\n')));
        if (starts_with(first_line, "<html") || starts_with(first_line, "<?xml") || ends_with_ci(name, ".html") ||
            ends_with_ci(name, ".xml")) {
            // the code page named in the document: charset= up to the line's last double quote
            std::istringstream lines(sanitize_utf8(bytes));
            std::string line;
            std::getline(lines, line);
            while (std::getline(lines, line)) {
                size_t at = line.find("charset=");
                size_t quote = line.rfind('"');
                if (at != std::string::npos && quote != std::string::npos && quote > at) {
                    first_codepage = line.substr(at + 8, quote - at - 8);
                    break;
                }
            }
            if (first_codepage.empty()) {
                TLOG_WARN(format("html/xml文件未明确标识编码:{}", input));
                first_codepage = "UTF-8";
            }
        } else {
            TLOG_ERROR(format("不支持的格式: {}", input));
            return false;
        }
    }
    if (!is_known_charset(first_codepage)) {
        TLOG_DEBUG(format("未知编码：{}", first_codepage));
        return false;  // a code page nobody knows ends the file in failure
    }
    for (const std::string& codepage : {first_codepage, std::string("GB18030"), std::string("UTF-8")}) {
        std::string text;
        try {
            text = decode_text(bytes, codepage, true);
        } catch (const std::exception&) {
            continue;  // not this code page: the next one
        }
        // every line ends with CR LF, whatever the input used
        std::string out;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find_first_of("\r\n", pos);
            std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            out += mask_word(line, words) + "\r\n";
            if (end == std::string::npos) break;
            pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        }
        write_replacing(output, encode_text(out, codepage, false));
        return true;
    }
    return false;
}

bool DataMask::transfer_xls(const std::string& input, const std::string& output, const std::vector<std::string>& words)
{
    // values only: text masked, numbers (dates as serial numbers, true/false as 1/0) kept.
    // Each text of the shared table is masked once, when a cell first uses it.
    XlsReader reader(input);
    XlsWriter writer;
    std::vector<uint32_t> masked(reader.shared_count(), UINT32_MAX);
    writer.reserve_strings(reader.shared_count());
    auto add_masked = [&](std::string_view text) {
        return holds_word(text, words) ? writer.add_string(mask_word(text, words)) : writer.add_string(text);
    };
    for (size_t i = 0; i < reader.sheet_names().size(); ++i) {
        writer.add_sheet(reader.sheet_names()[i]);
        reader.for_each_cell(i, [&](uint32_t row, uint32_t col, const XlsCell& cell) {
            switch (cell.kind) {
            case XlsCell::Number: writer.number_cell(row, col, cell.number); break;
            case XlsCell::Text: writer.string_cell(row, col, add_masked(cell.text)); break;
            case XlsCell::Shared:
                if (masked[cell.shared] == UINT32_MAX)
                    masked[cell.shared] = add_masked(reader.shared_string(cell.shared));
                writer.string_cell(row, col, masked[cell.shared]);
                break;
            }
        });
    }
    writer.save(output);
    return true;
}

namespace {

using xlsx::child_named;
using xlsx::item_text;
using xlsx::local_name;

// Masks a string item as a whole, so that a word split across formatting runs goes too; a
// changed item keeps its text in one plain run.
bool mask_item(pugi::xml_node item, const std::vector<std::string>& words)
{
    const std::string text = item_text(item);
    const std::string masked = DataMask::mask_word(text, words);
    if (masked == text) return false;
    std::string prefix = item.name();
    prefix = prefix.size() > local_name(item).size() ? prefix.substr(0, prefix.size() - local_name(item).size()) : "";
    while (pugi::xml_node c = item.first_child()) item.remove_child(c);
    pugi::xml_node t = item.append_child((prefix + "t").c_str());
    t.append_attribute("xml:space") = "preserve";
    t.text().set(masked.c_str());
    return true;
}

// Masks the text of an element; true when it changed.
bool mask_text(pugi::xml_node node, const std::vector<std::string>& words)
{
    const std::string text = node.text().get();
    const std::string masked = DataMask::mask_word(text, words);
    if (masked == text) return false;
    node.text().set(masked.c_str());
    return true;
}

// Whether a worksheet holds anything masking can change: an inline string, a formula, or text
// kept in a cell. Most worksheets hold none (their text is in the shared strings) and keep
// their bytes unread.
bool has_sheet_text(std::string_view xml)
{
    // a cell of type "str" (any attribute valued str counts: a closer look is the parse)
    if (xml.find("\"str\"") != std::string_view::npos || xml.find("'str'") != std::string_view::npos) return true;
    for (size_t pos = xml.find('<'); pos != std::string_view::npos; pos = xml.find('<', pos + 1)) {
        size_t end = pos + 1;
        while (end < xml.size() && xml[end] != '>' && xml[end] != '/' && xml[end] != ' ' && xml[end] != '\t' &&
               xml[end] != '\r' && xml[end] != '\n')
            ++end;
        std::string_view name = xml.substr(pos + 1, end - pos - 1);
        if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
        if (name == "is" || name == "f") return true;
    }
    return false;
}

// Collects what pugixml writes into a string.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Masks the text of one workbook part: shared strings, inline strings, formulas, their text
// results and text kept in cells. Replaces
// `xml` only when something in it changed: an untouched part keeps its bytes.
void mask_xlsx_part(std::string& xml, const std::vector<std::string>& words, bool worksheet)
{
    if (worksheet && !has_sheet_text(xml)) return;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata,
                         pugi::encoding_utf8))
        throw Error("工作簿内容无法解析");
    bool changed = false;
    std::vector<pugi::xml_node> stack = {doc.document_element()};
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        const std::string tag = local_name(n);
        if (tag == "si" || tag == "is") {
            changed |= mask_item(n, words);
            continue;
        }
        if (tag == "c") {
            if (pugi::xml_node f = child_named(n, "f")) {
                changed |= mask_text(f, words);
                // the stored result stays, for readers that do not calculate; a text result
                // loses the words like any text
                if (pugi::xml_node v = child_named(n, "v"); v && std::string_view(n.attribute("t").value()) == "str")
                    changed |= mask_text(v, words);
            } else if (std::string_view(n.attribute("t").value()) == "str") {
                // text kept in the cell itself, as some programs write plain text
                if (pugi::xml_node v = child_named(n, "v")) changed |= mask_text(v, words);
            }
        }
        for (pugi::xml_node child : n.children())
            if (child.type() == pugi::node_element) stack.push_back(child);
    }
    if (!changed) return;
    StringWriter out;
    out.out.reserve(xml.size() + xml.size() / 8);
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    xml = std::move(out.out);
}

// The parts of a workbook package that hold text, found as spreadsheet programs find them:
// through the package's relationships, names compared without regard to case.
// The parts of a workbook that masking rewrites, by their lower-case names: its sheets and its
// shared strings.
struct MaskedParts {
    std::set<std::string> sheets;
    std::string shared_strings;  // empty when there is none
};

// nullopt when the package holds no workbook with a sheet (a document, a presentation or any
// other ZIP file).
std::optional<MaskedParts> find_masked_parts(const std::string& path)
{
    ZipReader reader(path);
    if (!reader.is_open()) return std::nullopt;
    xlsx::PackageIndex package;
    ZipReader::Entry entry;
    while (reader.next(entry) > 0) {
        std::string data;
        // a damaged part reads as far as it goes; the copy finds the damage
        if (xlsx::PackageIndex::is_relationships(entry.name)) reader.read_entry(data);
        package.add(entry.name, std::move(data));
    }
    const auto parts = xlsx::find_workbook_parts(package);
    if (!parts || parts->sheets.empty()) return std::nullopt;
    MaskedParts masked;
    for (const auto& sheet : parts->sheets) masked.sheets.insert(to_lower(sheet));
    masked.shared_strings = to_lower(parts->shared_strings);
    return masked;
}

}  // namespace

bool DataMask::transfer_xlsx(const std::string& input_in, const std::string& output,
                             const std::vector<std::string>& words)
{
    std::string input = input_in;
    const fs::path in_path = fs_path(input);
    // a ZIP file that is not a workbook is neither renamed nor copied
    const std::optional<MaskedParts> parts = find_masked_parts(input);
    if (!parts) throw Error(format("不是工作簿：{}", input));
    if (!ends_with_ci(path_text(in_path.filename()), ".xlsx")) {
        // the input takes the extension of its format, and keeps it
        fs::path renamed = in_path;
        renamed.replace_extension(".xlsx");
        if (fs::exists(renamed)) throw Error(format("文件已存在：{}", path_text(renamed)));
        fs::rename(in_path, renamed);
        input = path_text(renamed);
    }
    ZipReader reader(input);
    if (!reader.is_open()) throw Error(format("无法读取工作簿：{}：{}", input, reader.error()));
    const fs::path temp = temp_path_for(fs_path(output));
    auto writer =
        std::make_unique<ZipWriter>(path_text(temp), "zip:compression-level=1");  // fast; the parts are plain text
    if (!writer->is_open()) throw Error(format("无法写入文件：{}", output));
    // nothing is left beside the output when the copy fails
    auto discard = [&] {
        writer.reset();
        std::error_code ec;
        fs::remove(temp, ec);
    };
    auto fail = [&](const std::string& why) {
        discard();
        throw Error(why);
    };
    ZipReader::Entry entry;
    for (;;) {
        const int rc = reader.next(entry);
        if (rc == 0) break;
        if (rc < 0) fail(format("工作簿已损坏：{}：{}", input, reader.error()));
        const std::string& name = entry.name;
        // the container's names are the workbook's own: a name that leaves its folder is refused
        if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
            fail(format("工作簿中的文件名无效：{}", name));
        std::string data;
        if (!reader.read_entry(data)) fail(format("工作簿已损坏：{}：{}", input, reader.error()));
        const std::string part = to_lower(name);
        const bool sheet = parts->sheets.count(part) > 0;
        if (sheet || part == parts->shared_strings) {
            try {
                mask_xlsx_part(data, words, sheet);
            } catch (...) {
                discard();
                throw;
            }
        }
        if (!writer->add(name, static_cast<long long>(data.size()), entry.mtime, false) ||
            !writer->write(data.data(), data.size()))
            fail(format("无法写入文件：{}", output));
    }
    if (!writer->close()) fail(format("无法写入文件：{}", output));
    writer.reset();
    std::error_code ec;
    if (!commit_temp_file(temp, fs_path(output), ec)) throw Error(format("无法写入文件：{}：{}", output, ec.message()));
    return true;
}

// --- the run ----------------------------------------------------------------------------

void FilterDataMask::run(const RunArgs&)
{
    TLOG_INFO(format("混淆任务开始: {}", name));
    DataMask mask;
    for (const auto& c : filter_conditions) {
        auto row = std::dynamic_pointer_cast<ConditionDataMask>(c);
        if (!row) continue;
        if (row->deep_mask) {
            try {
                DeepMask(row).deep_mask();
            } catch (const std::exception& e) {
                TLOG_ERROR(e.what());
            }
            continue;
        }
        std::vector<std::pair<std::string, std::string>> files;
        try {
            files = input_files(row->input_path, {row->input_file}, {}, false);
        } catch (const InputFolderError& e) {
            TLOG_ERROR(e.what());
            continue;
        }
        for (const auto& [folder, file] : files) {
            std::string new_name = file;
            for (size_t pos = new_name.find(row->input_file); pos != std::string::npos;
                 pos = new_name.find(row->input_file, pos + row->output_file.size()))
                new_name.replace(pos, row->input_file.size(), row->output_file);
            const std::string input = path_text(fs_path(folder) / fs_path(file));
            const std::string output = path_text(app_path(row->output_path) / fs_path(new_name));
            TLOG_INFO(format("开始混淆文件，从 [{}] 到[{}]", file, new_name));
            bool ok = false;
            try {
                ok = mask.transfer(input, output, row->sensitive_words);
            } catch (const std::exception& e) {
                TLOG_DEBUG(make_exception_str(e));
            }
            if (ok) TLOG_INFO(format("混淆成功，从 [{}] 到[{}]", file, new_name));
            else TLOG_ERROR(format("混淆失败，从 [{}] 到[{}]", file, new_name));
        }
    }
    TLOG_INFO(format("混淆任务结束: {}", name));
}

}  // namespace tavrin
