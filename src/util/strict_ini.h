#pragma once
// Reader of configuration files in the strict INI dialect (config/pb_business.conf):
// UTF-8 without byte-order mark; "=" alone separates key and value; whole-line comments
// begin with "#" or ";"; keys are matched without regard to case and kept in lower case;
// section names are case-sensitive; keys of section DEFAULT belong to every section; "%%"
// in a value is a percent sign. A repeated section or key, a byte-order mark, or a line
// that is neither section, key nor comment makes the file unreadable (Error).
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

class ConfIni {
public:
    static ConfIni parse(const std::string& content);
    static ConfIni read(const std::string& path);

    bool has_section(const std::string& section) const;
    // The section's keys in file order, then DEFAULT's keys it does not have itself.
    std::vector<std::string> keys(const std::string& section) const;
    // The value of a key (looked up in lower case), or nullopt. Error for a value whose
    // percent signs are not well-formed.
    std::optional<std::string> get(const std::string& section, const std::string& key) const;

private:
    using Entries = std::vector<std::pair<std::string, std::string>>;
    std::vector<std::pair<std::string, Entries>> sections_;
    Entries defaults_;
    const Entries* find(const std::string& section) const;
    std::string interpolate(const std::string& section, const std::string& raw, int depth) const;
};

}  // namespace tavrin
