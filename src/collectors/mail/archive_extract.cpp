#include "collectors/mail/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/process.h"
#include "platform/text_locale.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

enum class Kind { Zip, Rar, SevenZip };

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// A member name that stays inside the extraction folder.
bool safe_member(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
    for (const auto& part : fs_path(name)) {
        const std::string p = path_text(part);
        if (p == "..") return false;
    }
    return name.find("\\..") == std::string::npos && name.rfind("..\\", 0) != 0;
}

bool is_password_failure(archive* a)
{
    const char* text = archive_error_string(a);
    const std::string s = to_lower(text ? text : "");
    return s.find("passphrase") != std::string::npos || s.find("password") != std::string::npos;
}

// One built-in reader: an empty list when the file is not an archive of its kind.
[[noreturn]] void password_failure(Kind kind, const std::string& password)
{
    if (password.empty()) throw UnzipExceptionPasswordRequired();
    // the 7z reader cannot tell a wrong password from other failures: the last resort decides
    if (kind == Kind::SevenZip) throw Error("7z解压失败");
    throw UnzipExceptionPasswordWrong();
}

std::vector<std::string> read_kind(Kind kind, const std::string& path, const fs::path& folder,
                                   const std::string& password)
{
    // the reader converts member names into the thread's character set: UTF-8, whatever the
    // process's locale, so that no name is lost in a conversion to plain ASCII
    const platform::Utf8TextScope utf8_names;
    std::unique_ptr<archive, ReadCloser> a(archive_read_new());
    switch (kind) {
    case Kind::Zip:
        archive_read_support_format_zip(a.get());
        // names stored without the Unicode flag are code page 437 (the store repairs them)
        archive_read_set_options(a.get(), "zip:hdrcharset=CP437");
        break;
    case Kind::Rar:
        archive_read_support_format_rar(a.get());
        archive_read_support_format_rar5(a.get());
        break;
    case Kind::SevenZip: archive_read_support_format_7zip(a.get()); break;
    }
    archive_read_support_filter_all(a.get());
    if (!password.empty()) archive_read_add_passphrase(a.get(), password.c_str());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        // not of this kind, or its headers are encrypted
        if (is_password_failure(a.get())) password_failure(kind, password);
        return {};
    }
    std::vector<std::string> names;
    unsigned long long total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            if (is_password_failure(a.get())) password_failure(kind, password);
            throw Error(
                format("读取压缩文件失败：{}", archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
        }
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const char* raw = archive_entry_pathname(entry);
        std::string name = utf8 ? utf8 : (raw ? raw : "");
        const auto type = archive_entry_filetype(entry);
        if (!safe_member(name) || (type != AE_IFREG && type != AE_IFDIR)) {
            TLOG_INFO(format("跳过压缩文件中不安全的成员：{}", name));
            continue;
        }
        if (archive_entry_is_encrypted(entry) && password.empty()) throw UnzipExceptionPasswordRequired();
        const fs::path target = folder / fs_path(name);
        if (type == AE_IFDIR) {
            fs::create_directories(target);
            names.push_back(name);
            continue;
        }
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) throw Error(format("无法写入文件：{}", path_text(target)));
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int r = archive_read_data_block(a.get(), &buffer, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) {
                if (archive_entry_is_encrypted(entry) || is_password_failure(a.get())) password_failure(kind, password);
                throw Error(format("解压失败：{}", archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
            }
            total += size;
            if (total > unzip_size_limit) throw Error(format("压缩文件解压后超过4GB：{}", path));
            out.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
        }
        if (!out) throw Error(format("写入文件失败：{}", path_text(target)));
        names.push_back(name);
    }
    return names;
}

Kind kind_of(const std::string& ext) { return ext == ".zip" ? Kind::Zip : ext == ".rar" ? Kind::Rar : Kind::SevenZip; }

// Runs a reader; password errors are logged and raised, other failures logged and dropped.
std::vector<std::string> try_reader(Kind kind, const std::string& path, const fs::path& folder,
                                    const std::string& password)
{
    try {
        return read_kind(kind, path, folder, password);
    } catch (const UnzipException& e) {
        TLOG_DEBUG(make_exception_str(e));
        TLOG_ERROR(format("文件解压异常: {}, 文件名: {}", e.what(), path));
        throw;
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        return {};
    }
}

// A program on the search path; empty when there is none.
std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    for (const auto& dir : split_text(path ? path : "", ':')) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// The last resort: the 7-Zip program, with the password on its standard input (never on its
// command line), into a fresh folder of its own inside the extraction folder; only regular
// files found inside that folder are given.
std::vector<std::string> unzip_with_7z(const std::string& path, const fs::path& folder, const std::string& password)
{
    std::vector<std::string> files;
    const std::string program = find_program("7z");
    if (program.empty()) {
        TLOG_ERROR("无法运行7z：找不到程序");
        return files;
    }
    fs::path target;
    for (int n = 0;; ++n) {
        target = folder / ("7z-" + std::to_string(n));
        std::error_code ec;
        if (fs::create_directory(target, ec)) break;
        if (n > 1000) throw Error("无法创建解压文件夹");
    }
    std::string output;
    int status = -1;
    try {
        // -bse1: its error lines come with the rest of its output
        auto child = platform::start_process(program, {"x", path, "-o" + path_text(target), "-aos", "-bse1"},
                                             password + "\n", true);
        for (std::string chunk; !(chunk = platform::read_some(child.output_fd)).empty();) output += chunk;
        platform::close_fd(child.output_fd);
        status = platform::wait_process(child.pid);
    } catch (const std::exception& e) {
        TLOG_ERROR(format("无法运行7z：{}", e.what()));
        return files;
    }
    TLOG_INFO(format("解压文件[{}]成功", path));
    if (status != 0 && output.find("Wrong password") != std::string::npos) {
        if (password.empty()) throw UnzipExceptionPasswordRequired();
        throw UnzipExceptionPasswordWrong();
    }
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(target, ec);
    for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_symlink(fec) || !it->is_regular_file(fec)) continue;
        const fs::path real = fs::weakly_canonical(it->path(), fec);
        const std::string r = path_text(real), base = path_text(root);
        if (r.compare(0, base.size(), base) != 0) continue;  // outside the fresh folder
        files.push_back(path_text(it->path()));
    }
    return files;
}

}  // namespace

std::vector<std::string> unzip(const std::string& archive_path, const std::string& folder_text,
                               const std::string& password)
{
    const fs::path folder = fs_path(folder_text);
    fs::create_directories(folder);
    const std::string ext = to_lower(path_text(fs_path(archive_path).extension()));
    for (const auto& known : unzip_support)
        if (ext == known) {
            auto names = try_reader(kind_of(ext), archive_path, folder, password);
            if (!names.empty()) return names;
        }
    for (const auto& known : unzip_support) {
        auto names = try_reader(kind_of(known), archive_path, folder, password);
        if (!names.empty()) return names;
    }
    try {
        return unzip_with_7z(archive_path, folder, password);
    } catch (const UnzipException& e) {
        TLOG_DEBUG(make_exception_str(e));
        TLOG_ERROR(format("文件解压异常: {}, 文件名: {}", e.what(), archive_path));
        throw;
    }
}

}  // namespace tavrin
