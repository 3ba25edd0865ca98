#pragma once
// Reader of settings files such as config/SYS.INI: UTF-8 with an optional byte-order mark,
// "[section]" headers, "key = value" or "key: value" lines, "#" and ";" comment lines.
// Section names are case-sensitive, keys are not.
#include <map>
#include <optional>
#include <string>

namespace tavrin {

class IniFile {
public:
    // A missing file reads as an empty one; a file that cannot be read is an Error.
    static IniFile read(const std::string& path);
    static IniFile parse(const std::string& content);

    bool has_section(const std::string& section) const;
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    const std::map<std::string, std::string>* section(const std::string& name) const;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace tavrin
