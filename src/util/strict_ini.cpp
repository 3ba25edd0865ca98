/*
 * Parses strict INI text into ordered lists of sections and keys, throwing at the first line it
 * cannot accept. Percent references stay raw until a value is looked up, so a malformed one
 * surfaces from get and not from parse. A lookup tries the section first and DEFAULT second, then
 * expands what it found in the context of the section asked for, so a DEFAULT value can pick up
 * that section's own keys.
 */
#include "util/strict_ini.h"

#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

ConfIni ConfIni::read(const std::string& path) { return parse(read_file(path)); }

ConfIni ConfIni::parse(const std::string& content)
{
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) throw Error("File contains no section headers (byte-order mark)");
    // With no replacement given, sanitizing only drops bytes, so a shorter result means the text
    // held malformed UTF-8.
    if (sanitize_utf8(content).size() != content.size()) throw Error("不是有效的UTF-8文本");
    ConfIni ini;
    Entries* current = nullptr;
    std::string current_name;
    // The value an indented line would extend. It points into a vector that may move its elements
    // as it grows, so it is set again after each append and cleared at each header.
    std::string* last_value = nullptr;
    size_t line_no = 0, pos = 0;
    while (pos <= content.size()) {
        size_t eol = content.find('\n', pos);
        if (eol == std::string::npos) eol = content.size();
        std::string raw = content.substr(pos, eol - pos);
        pos = eol + 1;
        ++line_no;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = trim(raw);
        if (line.empty()) {
            last_value = nullptr;
            continue;
        }
        // Comments leave last_value alone, so a value can continue below one. An indented comment
        // is skipped as well, not added to the value.
        if (line[0] == '#' || line[0] == ';') continue;
        // an indented line continues the value above it
        if ((raw[0] == ' ' || raw[0] == '\t') && last_value) {
            *last_value += "\n" + line;
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            current_name = line.substr(1, line.size() - 2);
            // DEFAULT may appear more than once: its keys gather in one list, where a repeated key
            // is still refused.
            if (current_name == "DEFAULT") {
                current = &ini.defaults_;
            } else {
                for (const auto& [name, entries] : ini.sections_)
                    if (name == current_name)
                        throw Error(format("section '{}' already exists (line {})", current_name, line_no));
                ini.sections_.emplace_back(current_name, Entries{});
                // Taken after the append, because growing the list can move the sections already
                // in it.
                current = &ini.sections_.back().second;
            }
            last_value = nullptr;
            continue;
        }
        // Only the first "=" separates: "a = b=c" gives key "a" and value "b=c", and "a =" gives
        // an empty value.
        size_t eq = line.find('=');
        if (!current) throw Error(format("File contains no section headers (line {})", line_no));
        if (eq == std::string::npos) throw Error(format("Source contains parsing errors (line {}): {}", line_no, line));
        std::string key = to_lower(trim(std::string_view(line).substr(0, eq)));
        if (key.empty()) throw Error(format("Source contains parsing errors (line {}): {}", line_no, line));
        for (const auto& [k, v] : *current)
            if (k == key)
                throw Error(format("option '{}' in section '{}' already exists (line {})", key, current_name, line_no));
        current->emplace_back(key, trim(std::string_view(line).substr(eq + 1)));
        last_value = &current->back().second;
    }
    return ini;
}

const ConfIni::Entries* ConfIni::find(const std::string& section) const
{
    if (section == "DEFAULT") return &defaults_;
    for (const auto& [name, entries] : sections_)
        if (name == section) return &entries;
    return nullptr;
}

bool ConfIni::has_section(const std::string& section) const { return section != "DEFAULT" && find(section) != nullptr; }

std::vector<std::string> ConfIni::keys(const std::string& section) const
{
    std::vector<std::string> out;
    const Entries* e = find(section);
    if (!e) return out;
    for (const auto& [k, v] : *e) out.push_back(k);
    if (e != &defaults_)
        for (const auto& [k, v] : defaults_) {
            bool own = false;
            // A key the section sets itself hides the DEFAULT one, so it is listed once, at the
            // section's position.
            for (const auto& o : out) own = own || o == k;
            if (!own) out.push_back(k);
        }
    return out;
}

std::optional<std::string> ConfIni::get(const std::string& section, const std::string& key) const
{
    const Entries* e = find(section);
    if (!e) return std::nullopt;
    const std::string k = to_lower(key);
    for (const auto& [name, value] : *e)
        if (name == k) return interpolate(section, value, 0);
    if (e != &defaults_)
        for (const auto& [name, value] : defaults_)
            if (name == k) return interpolate(section, value, 0);
    return std::nullopt;
}

// Expands references from left to right. A referenced value is expanded by recursion before it is
// inserted, and inserted text is not scanned again. With host = db and url = %(host)s:1, looking
// up url gives "db:1".
std::string ConfIni::interpolate(const std::string& section, const std::string& raw, int depth) const
{
    if (raw.find('%') == std::string::npos) return raw;
    // Stops keys that refer to each other in a circle. Lookups start at depth 0, so a value
    // reached at depth 11 that still holds a percent sign is an error.
    if (depth > 10) throw Error(format("interpolation too deep: {}", raw));
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %(name)s: the value of another key of the section
        if (i + 1 < raw.size() && raw[i + 1] == '(') {
            size_t close = raw.find(")s", i + 2);
            if (close != std::string::npos) {
                std::string ref = raw.substr(i + 2, close - i - 2);
                const Entries* e = find(section);
                std::optional<std::string> v;
                for (const auto* entries : {e, &defaults_})
                    if (entries && !v)
                        for (const auto& [name, value] : *entries)
                            if (name == to_lower(ref)) {
                                v = interpolate(section, value, depth + 1);
                                break;
                            }
                if (!v) throw Error(format("Bad value substitution: option '{}' in section '{}'", ref, section));
                out += *v;
                // Moves to the "s"; the loop's own step then passes it. For "%(a)s" at 0, close is
                // 3 and scanning resumes at 5.
                i = close + 1;
                continue;
            }
        }
        // Reached by a lone percent sign, as in "50%", and by "%(" with no ")s" after it.
        throw Error(format("'%' must be followed by '%' or '(', found: {}", raw));
    }
    return out;
}

}  // namespace tavrin
