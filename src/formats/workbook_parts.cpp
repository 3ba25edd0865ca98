/*
 * Finds the workbook, worksheets and shared strings of a package by following its relationships. A
 * PackageIndex has to be filled through add() first; find_workbook_parts() then goes from the
 * root's relationships to the workbook and from there to the workbook's own. relationships()
 * parses one such text and passes each target through resolve_target() and the index.
 */
#include "formats/workbook_parts.h"

#include <pugixml.hpp>

#include "formats/xlsx_xml.h"
#include "util/text.h"

namespace tavrin::xlsx {

namespace {

// The relationships part of a part: folder/_rels/name.rels; the root's is _rels/.rels.
std::string relationships_part(const std::string& part)
{
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty name, which stands for
    // the root, gives "_rels/.rels".
    const size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + name + ".rels";
}

}  // namespace

bool PackageIndex::is_relationships(std::string_view name)
{
    return name.size() >= 5 && to_lower(std::string(name.substr(name.size() - 5))) == ".rels";
}

void PackageIndex::add(const std::string& name, std::string relationships_text)
{
    const std::string lower = to_lower(name);
    // When two names differ only in case, the first spelling is kept, whereas the relationships
    // text below is replaced by the later one.
    names_.emplace(lower, name);
    if (is_relationships(name)) relationships_[lower] = std::move(relationships_text);
}

std::string PackageIndex::find(const std::string& name) const
{
    const auto it = names_.find(to_lower(name));
    return it == names_.end() ? std::string() : it->second;
}

// The pointer leads into the index and must not outlive it.
const std::string* PackageIndex::relationships_of(const std::string& part) const
{
    const auto it = relationships_.find(to_lower(relationships_part(part)));
    return it == relationships_.end() ? nullptr : &it->second;
}

std::string resolve_target(const std::string& source, const std::string& target)
{
    std::string joined = target;
    if (!target.empty() && target[0] == '/') joined = target.substr(1);
    else if (size_t slash = source.rfind('/'); slash != std::string::npos)
        joined = source.substr(0, slash + 1) + target;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= joined.size()) {
        const size_t next = joined.find('/', pos);
        std::string piece = joined.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        // From "xl/workbook.xml", the target "../a/./b.xml" gives "a/b.xml". A ".." above the root
        // is dropped.
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(std::move(piece));
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return join(parts, "/");
}

std::optional<std::vector<Relationship>> relationships(std::string_view xml, const std::string& source,
                                                       const PackageIndex& package)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
    std::vector<Relationship> out;
    for (pugi::xml_node r : doc.document_element().children()) {
        if (r.type() != pugi::node_element || local_name(r) != "Relationship") continue;
        if (std::string(r.attribute("TargetMode").value()) == "External") continue;
        std::string target = resolve_target(source, r.attribute("Target").value());
        // A target the container does not hold keeps its resolved name, so callers have to check
        // it with find().
        if (std::string spelt = package.find(target); !spelt.empty()) target = std::move(spelt);
        out.push_back({r.attribute("Id").value(), r.attribute("Type").value(), std::move(target)});
    }
    return out;
}

bool type_is(const std::string& type, const char* kind)
{
    // Only the end of the type is compared, so different namespace prefixes match. The slash stops
    // a kind from matching the tail of a longer word.
    const std::string suffix = std::string("/") + kind;
    return type.size() > suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<WorkbookParts> find_workbook_parts(const PackageIndex& package, const std::string& fallback)
{
    WorkbookParts parts;
    if (const std::string* root = package.relationships_of("")) {
        // Root relationships that are not XML count as none, which leaves the fallback to be
        // tried. If several main documents are present, the last wins.
        for (const auto& r : relationships(*root, "", package).value_or(std::vector<Relationship>{}))
            if (type_is(r.type, "officeDocument") && !package.find(r.target).empty()) parts.workbook = r.target;
    }
    if (parts.workbook.empty() && !fallback.empty()) parts.workbook = package.find(fallback);
    if (parts.workbook.empty()) return std::nullopt;
    // A workbook without a relationships part is still returned, with no sheets listed.
    if (const std::string* own = package.relationships_of(parts.workbook)) {
        auto found = relationships(*own, parts.workbook, package);
        if (!found) return std::nullopt;
        parts.workbook_relationships = std::move(*found);
    }
    for (const auto& r : parts.workbook_relationships) {
        // Missing parts are left out of the sheets here but stay in workbook_relationships.
        if (package.find(r.target).empty()) continue;
        if (type_is(r.type, "worksheet")) parts.sheets.push_back(r.target);
        else if (type_is(r.type, "sharedStrings")) parts.shared_strings = r.target;
    }
    return parts;
}

}  // namespace tavrin::xlsx
