/*
 * Lists the files of a folder, with or without its subfolders, whose names pass a keyword test,
 * and pulls a date out of a text as eight digits. input_files checks the folder first and throws
 * when it is unusable, while get_file_from_path alone answers the same trouble with an empty or
 * shorter list. Relative folders are resolved through app_file, and the pairs returned carry the
 * resolved folder text.
 */
#include "util/file_discovery.h"

#include <filesystem>
#include <regex>

#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

bool match_key(const std::string& name, const std::vector<std::string>& keys,
               const std::vector<std::string>& dismiss_keys)
{
    // Dismiss keys go first, so a single one outweighs all matching keys: with key "sales" and
    // dismiss key "old", "sales_old.csv" is refused. The search is case-sensitive, and without
    // keys nothing matches.
    for (const auto& d : dismiss_keys)
        if (name.find(d) != std::string::npos) return false;
    for (const auto& k : keys)
        if (name.find(k) != std::string::npos) return true;
    return false;
}

namespace {

// Office programs keep such an owner file, like ~$report.xlsx, beside an open document. It shares
// the document's name, so the keyword test would let it through.
bool is_lock_file(const std::string& name) { return starts_with(name, "~$"); }

void walk(const fs::path& dir, const std::string& dir_text, const std::vector<std::string>& keys,
          const std::vector<std::string>& dismiss_keys, std::vector<std::pair<std::string, std::string>>& out)
{
    std::error_code ec;
    // Subfolders are entered after the loop, so a folder's own files come before those below it
    // and its listing is closed before the next one opens.
    std::vector<std::pair<fs::path, std::string>> subdirs;
    // With error codes nothing throws here: a folder that cannot be opened or read further ends
    // its own listing, and the walk goes on with the others.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = path_text(it->path().filename());
        // The entry tests have their own code, so trouble with one entry does not end the loop
        // through ec.
        std::error_code tec;
        if (it->is_directory(tec)) {
            // a linked folder is listed as a folder but not entered, so a link can never loop
            if (!it->is_symlink(tec))
                subdirs.emplace_back(it->path(), path_text(fs_path(dir_text) / it->path().filename()));
            continue;
        }
        if (is_lock_file(name)) continue;
        if (match_key(name, keys, dismiss_keys)) out.emplace_back(dir_text, name);
    }
    for (const auto& [sub, text] : subdirs) walk(sub, text, keys, dismiss_keys, out);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> get_file_from_path(const std::string& path_text_in,
                                                                    const std::vector<std::string>& keys,
                                                                    const std::vector<std::string>& dismiss_keys,
                                                                    bool sub_folder)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (path_text_in.empty()) return out;
    const std::string path = app_file(path_text_in);
    std::error_code ec;
    fs::path dir = fs_path(path);
    if (!fs::is_directory(dir, ec)) return out;
    if (sub_folder) {
        walk(dir, path, keys, dismiss_keys, out);
        return out;
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code tec;
        if (!it->is_regular_file(tec)) continue;
        std::string name = path_text(it->path().filename());
        if (is_lock_file(name)) continue;
        if (match_key(name, keys, dismiss_keys)) out.emplace_back(path, name);
    }
    return out;
}

void check_input_folder(const std::string& path_text_in)
{
    const std::string path = app_file(path_text_in);
    std::error_code ec;
    const fs::file_status status = fs::status(fs_path(path), ec);
    // A missing path passes this test so that the next one reports it as missing, not as
    // unreadable.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw InputFolderError(format("输入文件夹无法读取：{}", path));
    if (!fs::exists(status)) throw InputFolderError(format("输入文件夹不存在：{}", path));
    if (!fs::is_directory(status)) throw InputFolderError(format("输入路径不是文件夹：{}", path));
    // A folder can exist and still refuse to be listed; opening an iterator shows that.
    fs::directory_iterator it(fs_path(path), ec);
    if (ec) throw InputFolderError(format("输入文件夹无法读取：{}", path));
}

std::vector<std::pair<std::string, std::string>> input_files(const std::string& path,
                                                             const std::vector<std::string>& keys,
                                                             const std::vector<std::string>& dismiss_keys,
                                                             bool sub_folder)
{
    if (path.empty()) return {};
    check_input_folder(path);
    return get_file_from_path(path, keys, dismiss_keys, sub_folder);
}

std::string match_date(const std::string& text)
{
    if (text.empty()) return {};
    // the patterns are ASCII apart from the literal 年, 月 and 日, so they match the UTF-8
    // bytes as they would match the characters
    static const std::regex patterns[] = {
        std::regex("(20[0-9][0-9])\xE5\xB9\xB4([0-1]?[0-9])\xE6\x9C\x88([0-9]?[0-9])\xE6\x97\xA5"),
        std::regex("(20[0-9][0-9])[-/]([0-1]?[0-9])[-/]([0-9]?[0-9])"),
        std::regex("(20[0-9][0-9])([0-1][0-9])([0-9][0-9])"),
    };
    // A one-digit month or day gets a leading zero, so the result has eight digits.
    const auto two_digits = [](const std::ssub_match& m) { return m.length() == 1 ? "0" + m.str() : m.str(); };
    // Each pattern searches the whole text before the next is tried, so the form of a date counts
    // before its position: "20240101_2024-3-5" gives 20240305, from the dashed date.
    for (const auto& re : patterns) {
        std::smatch m;
        if (std::regex_search(text, m, re)) return m[1].str() + two_digits(m[2]) + two_digits(m[3]);
    }
    return {};
}

}  // namespace tavrin
