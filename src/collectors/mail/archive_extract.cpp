#include "collectors/mail/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <memory>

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
    return s.find("passphrase") != std::string::npos || s.find("password") != std::string::npos ||
           s.find("decryption") != std::string::npos || s.find("encrypted") != std::string::npos;
}

// One built-in reader: an empty list when the file is not an archive of its kind.
std::vector<std::string> read_kind(Kind kind, const std::string& path, const fs::path& folder, const std::string& password)
{
    std::unique_ptr<archive, ReadCloser> a(archive_read_new());
    switch (kind) {
    case Kind::Zip: archive_read_support_format_zip(a.get()); break;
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
        if (is_password_failure(a.get())) {
            if (password.empty()) throw UnzipExceptionPasswordRequired();
            throw UnzipExceptionPasswordWrong();
        }
        return {};
    }
    std::vector<std::string> names;
    unsigned long long total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            if (is_password_failure(a.get())) {
                if (password.empty()) throw UnzipExceptionPasswordRequired();
                throw UnzipExceptionPasswordWrong();
            }
            throw Error(format("读取压缩文件失败：{}", archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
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
                if (archive_entry_is_encrypted(entry) || is_password_failure(a.get())) {
                    if (password.empty()) throw UnzipExceptionPasswordRequired();
                    throw UnzipExceptionPasswordWrong();
                }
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
std::vector<std::string> try_reader(Kind kind, const std::string& path, const fs::path& folder, const std::string& password)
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

}  // namespace

std::vector<std::string> unzip(const std::string& archive_path, const std::string& folder_text, const std::string& password)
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
    // what the readers left behind, if anything
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(path_text(it->path()));
    return files;
}

}  // namespace tavrin
