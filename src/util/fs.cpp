/*
 * Turns UTF-8 text into paths and back, addresses relative paths from a settable root, and reads,
 * writes and moves files. A whole-file write fills a temporary first, and commit_temp_file then
 * renames it over the target. The root is shared by the whole process and applied by app_path and
 * app_file alone, so a relative path meant from the root must pass through one of them before it
 * reaches the other functions.
 */
#include "util/fs.h"

#include <fstream>
#include <sstream>

#include "util/exception.h"

namespace tavrin {

std::filesystem::path fs_path(std::string_view utf8)
{
    // char8_t marks the bytes as UTF-8; plain char would be read in the platform's narrow
    // encoding, which can differ on Windows.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const std::filesystem::path& p)
{
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

namespace {
std::filesystem::path& root_storage()
{
    // Built on first use, so the root can be used even during static initialisation.
    static std::filesystem::path root;
    return root;
}
}  // namespace

const std::filesystem::path& app_root() { return root_storage(); }

void set_app_root(const std::filesystem::path& root) { root_storage() = root; }

std::filesystem::path app_path(std::string_view utf8)
{
    std::filesystem::path p = fs_path(utf8);
    // On Windows a path can have a drive or a leading slash without being absolute; it stays as it
    // is too. With root /srv/app, data/a.csv becomes /srv/app/data/a.csv.
    if (root_storage().empty() || p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return p;
    return root_storage() / p;
}

std::string app_file(std::string_view utf8) { return path_text(app_path(utf8)); }

std::string read_file(const std::string& path)
{
    std::ifstream in(fs_path(path), std::ios::binary);
    if (!in) throw Error(format("无法打开文件：{}", path));
    std::ostringstream ss;
    // An empty file sets the fail bit of ss, but str() still returns empty text.
    ss << in.rdbuf();
    return ss.str();
}

std::filesystem::path temp_path_for(const std::filesystem::path& target)
{
    std::filesystem::path temp = target;
    // Added to the full name, so a.csv and a.txt get separate temporaries. The same folder keeps
    // the rename within one file system.
    temp += ".part";
    return temp;
}

bool commit_temp_file(const std::filesystem::path& temp, const std::filesystem::path& target, std::error_code& ec,
                      WrittenAs as, std::optional<std::int64_t> rows)
{
    std::filesystem::rename(temp, target, ec);
    if (!ec) {
        if (as == WrittenAs::Output) note_written_file(target, rows);
        return true;
    }
    // A separate code, so that the cleanup does not overwrite the rename's reason in ec.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
}

void write_file_atomic(const std::string& path, std::string_view content, WrittenAs as)
{
    const std::filesystem::path target = fs_path(path);
    const std::filesystem::path tmp = temp_path_for(target);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Error(format("无法写入文件：{}", path));
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // A full disk may show only when buffered bytes are flushed, so the stream is tested again
        // afterwards. Leaving the block closes it before the rename, which Windows can refuse for
        // an open file.
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            throw Error(format("无法写入文件：{}", path));
        }
    }
    std::error_code ec;
    if (!commit_temp_file(tmp, target, ec, as)) throw Error(format("无法写入文件：{}", path));
}

}  // namespace tavrin

namespace tavrin {
void move_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw std::filesystem::filesystem_error("rename", from, to, ec);
    // copy_file throws on failure, so the source is removed only after a complete copy.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(from);
}
std::string safe_file_part(const std::string& part)
{
    std::string out;
    // Unsigned, so that UTF-8 bytes above 0x7F are not negative and taken for control characters;
    // they pass unchanged.
    for (unsigned char c : part) {
        const bool bad = c < 0x20 || c == 0x7F ||
                         std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
        out += bad ? '_' : static_cast<char>(c);
    }
    // Each pass removes a pair of dots, so the loop ends: "a...b" becomes "a__.b".
    for (size_t at; (at = out.find("..")) != std::string::npos;) out.replace(at, 2, "__");
    return out;
}

}  // namespace tavrin
