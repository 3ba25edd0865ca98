#include "formats/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

void write_zip_single(const std::string& zip_path, const std::string& file_path, const std::string& entry_name)
{
    std::ifstream in(fs_path(file_path), std::ios::binary);
    if (!in) throw Error(format("无法打开文件：{}", file_path));
    const fs::path target = fs_path(zip_path);
    const fs::path temp = temp_path_for(target);
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(a.get());
    archive_write_zip_set_compression_deflate(a.get());
    archive_write_set_options(a.get(), "hdrcharset=UTF-8");
    if (archive_write_open_filename(a.get(), path_text(temp).c_str()) != ARCHIVE_OK)
        throw Error(format("无法写入文件：{}：{}", zip_path, archive_error_string(a.get())));
    auto fail = [&](const std::string& what) {
        std::string msg = format("{}：{}", what, archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
        a.reset();
        std::error_code ec;
        fs::remove(temp, ec);
        throw Error(msg);
    };
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), entry_name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    std::error_code ec;
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(fs::file_size(fs_path(file_path), ec)));
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) fail("写入压缩文件失败");
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        auto n = in.gcount();
        if (n > 0 && archive_write_data(a.get(), buf, static_cast<size_t>(n)) < 0) fail("写入压缩文件失败");
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) fail("写入压缩文件失败");
    a.reset();
    if (!commit_temp_file(temp, target, ec)) throw Error(format("无法写入文件：{}", zip_path));
}

}  // namespace tavrin
