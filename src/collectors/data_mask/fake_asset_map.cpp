// A simulated product's replacements, kept in its map file.
#include "collectors/data_mask/data_mask.h"

#include <filesystem>

#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

const char* const map_folder = "config/data_mask/fake_asset_map";

// The map file: a first line naming the form, then one line per replacement: the date, the
// subject, and the eight fields of the source and of the target, separated by tabs (a tab, a
// line break or a backslash inside a field is written as \t, \n or \\).
const char* const map_file_header = "tavrin fake asset map 1";

// Escaping keeps raw tabs and line breaks out of the output, so a tab always separates fields and
// a newline always ends a record; fields_of undoes it.
void put_field(std::string& out, const std::string& field)
{
    for (char c : field) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
}

// Each field is preceded by its tab, so the caller must already have written the date and subject.
// The field order must match asset_at, or loaded assets get their values in the wrong members.
void put_asset(std::string& out, const Asset& a)
{
    for (const std::string* f : {&a.asset_code, &a.asset_name, &a.subject_name, &a.begin_date, &a.due_date,
                                 &a.market_name, &a.class_name, &a.description}) {
        out += '\t';
        put_field(out, *f);
    }
}

std::vector<std::string> fields_of(const std::string& line)
{
    // Starting with one empty field makes n tabs give n + 1 fields, empty ones included.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            // A doubled backslash falls through to the last case and yields one; a lone backslash
            // ending the line is kept as it is.
            out.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Reads f[at] to f[at + 7] unchecked; the caller must have verified the field count.
Asset asset_at(const std::vector<std::string>& f, size_t at)
{
    Asset a;
    std::string* fields[] = {&a.asset_code, &a.asset_name,  &a.subject_name, &a.begin_date,
                             &a.due_date,   &a.market_name, &a.class_name,   &a.description};
    for (size_t i = 0; i < 8; ++i) *fields[i] = f[at + i];
    return a;
}

}  // namespace

std::string FakeProduct::map_file() const
{
    std::string safe;
    for (char c : name)
        safe +=
            std::string("/\\:*?\"<>|").find(c) == std::string::npos && static_cast<unsigned char>(c) >= 0x20 ? c : '_';
    // Each pass removes two dots and adds none, so the loop ends: "a...b" becomes "a__.b".
    for (size_t at = safe.find(".."); at != std::string::npos; at = safe.find("..")) safe.replace(at, 2, "__");
    return path_text(app_path(map_folder) / fs_path(safe + ".map"));
}

bool FakeProduct::load_fake_asset_map()
{
    std::error_code ec;
    if (name.empty() || !fs::exists(fs_path(map_file()), ec)) return false;
    try {
        const std::string text = read_file(map_file());
        // Filled apart from the member, so a bad line halfway leaves the product's current map
        // untouched.
        std::map<std::string, AssetMap> map;
        size_t begin = 0, number = 0;
        while (begin < text.size()) {
            size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(begin, end - begin);
            begin = end + 1;
            if (number++ == 0) {
                if (line != map_file_header) throw Error("不是映射文件");
                continue;
            }
            if (line.empty()) continue;
            const auto f = fields_of(line);
            // 18 is date and subject plus two assets of eight fields: the source starts at index
            // 2, the target at 10. The number reported counts the header and blank lines, so it is
            // the line's position in the file.
            if (f.size() != 18) throw Error(format("第{}行不完整", number));
            map[f[0]][f[1]].emplace(asset_at(f, 2), asset_at(f, 10));
        }
        if (number == 0) throw Error("映射文件为空");
        fake_asset_map = std::move(map);
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("读取映射文件失败：{}：{}", map_file(), e.what()));
        return false;
    }
}

bool FakeProduct::dump_fake_asset_map() const
{
    if (name.empty() || fake_asset_map.empty()) return false;
    try {
        std::string out = std::string(map_file_header) + "\n";
        // A date without replacements writes no line, so it is absent after the next load.
        for (const auto& [date, subjects] : fake_asset_map)
            for (const auto& [subject, pairs] : subjects)
                for (const auto& [from, to] : pairs) {
                    put_field(out, date);
                    out += '\t';
                    put_field(out, subject);
                    put_asset(out, from);
                    put_asset(out, to);
                    out += '\n';
                }
        fs::create_directories(app_path(map_folder));
        write_file_atomic(map_file(), out, WrittenAs::RunState);
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("保存映射文件失败：{}：{}", map_file(), e.what()));
        return false;
    }
}

bool FakeProduct::clear_fake_asset_map()
{
    // Emptied before the file is touched, so the map in memory is gone even when the removal
    // fails.
    fake_asset_map.clear();
    try {
        std::error_code ec;
        // fs::remove doesn't throw for a missing file, so a product never saved still gives true.
        if (!name.empty() && fs::exists(app_path(map_folder), ec)) fs::remove(fs_path(map_file()));
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("删除映射文件失败：{}：{}", map_file(), e.what()));
        return false;
    }
}

}  // namespace tavrin
