#include "formats/xlsx_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <pugixml.hpp>

#include "formats/xlsx_xml.h"

#include <map>
#include <memory>

#include "util/exception.h"
#include "util/text.h"

namespace tavrin {

namespace {

// Upper bounds against a workbook that declares far more than it holds.
constexpr long max_columns = 16384;
constexpr long max_rows = 1048576;

// The named parts of a workbook's container.
std::map<std::string, std::string> read_parts(const std::string& path, const std::vector<std::string>& wanted_prefixes)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw Error(format("无法读取工作簿：{}", path));
    std::map<std::string, std::string> parts;
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) throw Error(format("工作簿已损坏：{}", path));
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        bool wanted = false;
        for (const auto& p : wanted_prefixes) wanted = wanted || starts_with(name, p);
        if (!wanted) continue;
        std::string data;
        char buf[1 << 16];
        for (la_ssize_t n; (n = archive_read_data(a.get(), buf, sizeof buf)) != 0;) {
            if (n < 0) throw Error(format("工作簿已损坏：{}", path));
            data.append(buf, static_cast<size_t>(n));
        }
        parts[name] = std::move(data);
    }
    return parts;
}

pugi::xml_document parse(const std::string& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8))
        throw Error("工作簿内容无法解析");
    return doc;
}

using xlsx::child_named;
using xlsx::item_text;
using xlsx::local_name;

}  // namespace

long column_of(const std::string& ref)
{
    long col = 0;
    size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) col = col * 26 + (ref[i] - 'A' + 1);
    return i == 0 ? -1 : col - 1;
}

XlsxReader::XlsxReader(const std::string& path) : path_(path)
{
    auto parts = read_parts(path, {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml"});
    if (!parts.count("xl/workbook.xml")) throw Error(format("不是工作簿：{}", path));
    std::map<std::string, std::string> targets;
    if (parts.count("xl/_rels/workbook.xml.rels")) {
        auto rels = parse(parts["xl/_rels/workbook.xml.rels"]);
        for (pugi::xml_node r : rels.document_element().children())
            targets[r.attribute("Id").value()] = r.attribute("Target").value();
    }
    auto wb = parse(parts["xl/workbook.xml"]);
    for (pugi::xpath_node s : wb.select_nodes("//*[local-name()='sheet']")) {
        names_.push_back(s.node().attribute("name").value());
        std::string rid;
        for (pugi::xml_attribute a : s.node().attributes())
            if (std::string(a.name()).find(":id") != std::string::npos) rid = a.value();
        std::string target = targets.count(rid) ? targets[rid] : format("worksheets/sheet{}.xml", names_.size());
        if (starts_with(target, "/")) target.erase(0, 1);
        else target = "xl/" + target;
        parts_.push_back(target);
    }
    if (parts.count("xl/sharedStrings.xml")) {
        auto ss = parse(parts["xl/sharedStrings.xml"]);
        for (pugi::xml_node si : ss.document_element().children())
            if (si.type() == pugi::node_element && local_name(si) == "si") shared_strings_.push_back(item_text(si));
    }
}

XlsxSheetData XlsxReader::sheet(size_t index) const
{
    if (index >= parts_.size()) throw Error(format("工作簿中没有第{}个工作表：{}", index + 1, path_));
    auto parts = read_parts(path_, {parts_[index]});
    if (!parts.count(parts_[index])) throw Error(format("工作簿已损坏：{}", path_));
    auto doc = parse(parts[parts_[index]]);
    XlsxSheetData data;
    data.name = names_[index];
    // rows and cells are placed by their references; only cells present take room, so a
    // declared range larger than the content costs nothing
    long next_row = 0;
    for (pugi::xpath_node r : doc.select_nodes("//*[local-name()='sheetData']/*[local-name()='row']")) {
        long row = r.node().attribute("r") ? r.node().attribute("r").as_llong() - 1 : next_row;
        if (row < 0 || row >= max_rows) throw Error(format("行号无效：{}", row + 1));
        next_row = row + 1;
        std::vector<CellValue> cells;
        long next_col = 0;
        for (pugi::xml_node c : r.node().children()) {
            if (c.type() != pugi::node_element || local_name(c) != "c") continue;
            long col = c.attribute("r") ? column_of(c.attribute("r").value()) : next_col;
            if (col < 0 || col >= max_columns) throw Error(format("列号无效：{}", c.attribute("r").value()));
            next_col = col + 1;
            const std::string type = c.attribute("t").value();
            CellValue value;
            pugi::xml_node v = child_named(c, "v");
            if (type == "s") {
                size_t i = static_cast<size_t>(v.text().as_ullong());
                if (i < shared_strings_.size()) value = shared_strings_[i];
            } else if (type == "inlineStr") {
                value = item_text(child_named(c, "is"));
            } else if (type == "str" || type == "e") {
                value = std::string(v.text().get());
            } else if (v) {
                value = v.text().as_double();  // numbers, dates (serial days) and booleans (1/0)
            }
            if (std::holds_alternative<std::monostate>(value)) continue;
            if (cells.size() <= static_cast<size_t>(col)) cells.resize(static_cast<size_t>(col) + 1);
            cells[static_cast<size_t>(col)] = std::move(value);
        }
        if (data.rows.size() <= static_cast<size_t>(row)) data.rows.resize(static_cast<size_t>(row) + 1);
        data.rows[static_cast<size_t>(row)] = std::move(cells);
    }
    return data;
}

}  // namespace tavrin
