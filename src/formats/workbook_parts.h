#pragma once
// Where a newer workbook's parts lie in its container. The package's relationships lead from
// the root to the workbook, and the workbook's relationships to its sheets and its shared
// strings. Part names are matched without regard to case, as the package format asks.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::xlsx {

// A container's part names, and the text of its relationships parts, gathered while reading
// it once.
class PackageIndex {
public:
    // Whether a part is a relationships part, whose text add() wants.
    static bool is_relationships(std::string_view name);
    void add(const std::string& name, std::string relationships_text = {});
    // The part's name as the container spells it; empty when the container has no such part.
    std::string find(const std::string& name) const;
    // The text of the relationships of `part`; nullptr when it has none.
    const std::string* relationships_of(const std::string& part) const;

private:
    std::map<std::string, std::string> names_;  // lower case to the container's spelling
    std::map<std::string, std::string> relationships_;  // by the lower-case name of the part they belong to
};

struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // the part, resolved against the source, spelt as the container spells it
};

// The relationships in a relationships part's text, external ones left out; nullopt when the
// text is not XML.
std::optional<std::vector<Relationship>> relationships(std::string_view xml, const std::string& source,
                                                       const PackageIndex& package);
// Whether a relationship type is the package format's `kind` ("worksheet", "sharedStrings").
bool type_is(const std::string& type, const char* kind);
// A relationship's target resolved against the part it belongs to ("xl/workbook.xml" and
// "worksheets/a.xml" give "xl/worksheets/a.xml"; "/x" is the root's x).
std::string resolve_target(const std::string& source, const std::string& target);

struct WorkbookParts {
    std::string workbook;
    std::vector<Relationship> workbook_relationships;  // the sheets' among them, by id
    std::vector<std::string> sheets;  // the worksheets the container holds, in relationship order
    std::string shared_strings;  // empty when there are none
};

// The workbook's parts: the workbook is the package's main document, else `fallback` when the
// container holds it (no fallback: nullopt then); nullopt too when the workbook's own
// relationships are not XML.
std::optional<WorkbookParts> find_workbook_parts(const PackageIndex& package, const std::string& fallback = {});

}  // namespace tavrin::xlsx
