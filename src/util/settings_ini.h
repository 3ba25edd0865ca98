#pragma once
// Reader of settings files such as config/SYS.INI: UTF-8 with an optional byte-order mark,
// "[section]" headers, "key = value" or "key: value" lines, "#" and ";" comment lines.
// Section names are case-sensitive, keys are not.
#include <cstddef>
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

// A [SYS] key of config/SYS.INI that holds a whole number from 1 to `max`; `fallback` when the
// key is missing, holds something else, or the file cannot be read.
int sys_positive_setting(const char* key, int fallback, int max);

// [SYS] MAX_PAGES of config/SYS.INI: the pages one query of a paged service (TA, EQD, Exchange)
// may take before it is given up as incomplete; the default when missing or not a positive
// number.
inline constexpr int default_max_pages = 2000;
int max_pages_per_query();
// What one query may hold in memory of the records it gathered, before it is given up.
inline constexpr size_t max_query_bytes = size_t(512) << 20;

}  // namespace tavrin
