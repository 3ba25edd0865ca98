/*
 * Parses INI text leniently into a map of sections, each mapping lower-cased keys to trimmed
 * values, and answers lookups from it. Lines that fit no form are skipped rather than reported,
 * and a repeated key keeps its last value. The numeric settings read the file afresh on every call
 * and turn a failure into the fallback.
 */
#include "util/settings_ini.h"

#include <filesystem>
#include <sstream>

#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

IniFile IniFile::read(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fs_path(path), ec)) return IniFile();
    return parse(read_file(path));
}

IniFile IniFile::parse(const std::string& content)
{
    IniFile ini;
    std::string_view text = content;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Points into a std::map, whose elements stay in place as others are added. A repeated header
    // finds the same element, so its keys merge with the earlier ones.
    std::map<std::string, std::string>* current = nullptr;
    std::string last_key;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view raw = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            // A blank line ends a continued value. A comment line does not, so an indented line
            // below it still extends the key above.
            if (line.empty()) last_key.clear();
            continue;
        }
        // an indented line continues the value of the key above it
        bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
        if (indented && current && !last_key.empty()) {
            (*current)[last_key] += "\n" + line;
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            current = &ini.sections_[line.substr(1, line.size() - 2)];
            last_key.clear();
            continue;
        }
        // The first separator of either kind wins: "url: a=b" gives key "url" and value "a=b".
        size_t sep = line.find_first_of("=:");
        if (sep == std::string::npos || !current) continue;
        last_key = to_lower(trim(std::string_view(line).substr(0, sep)));
        (*current)[last_key] = trim(std::string_view(line).substr(sep + 1));
    }
    return ini;
}

bool IniFile::has_section(const std::string& section) const { return sections_.count(section) > 0; }

const std::map<std::string, std::string>* IniFile::section(const std::string& name) const
{
    auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : &it->second;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const
{
    auto s = sections_.find(section);
    if (s == sections_.end()) return std::nullopt;
    auto k = s->second.find(to_lower(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

int sys_positive_setting(const char* key, int fallback, int max)
{
    try {
        const auto text = IniFile::read(app_file(sys_ini)).get("SYS", key);
        if (!text) return fallback;
        const auto value = parse_int(*text);
        // A number outside 1 to max gives the fallback and is not clamped; since max is an int,
        // the cast cannot lose digits.
        return value && *value > 0 && *value <= max ? static_cast<int>(*value) : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

int max_pages_per_query() { return sys_positive_setting("MAX_PAGES", default_max_pages, 100000000); }

}  // namespace tavrin
