/*
 * Packs one file into a zip, copying it block by block into a temporary file that replaces the
 * target only after the archive has closed well, so a failed write leaves an existing target
 * alone.
 */
#include "formats/archive.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include "formats/zip_container.h"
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
    std::error_code ec;
    // the entry is written as long as it says it is: a size that cannot be read fails the copy
    const auto size = static_cast<long long>(fs::file_size(fs_path(file_path), ec));
    if (ec) throw Error(format("无法打开文件：{}", file_path));
    // Kept until the block has ended and the writer is destroyed; Windows may refuse to remove a
    // file that is still open.
    std::string failure;
    {
        ZipWriter zip(path_text(temp), "hdrcharset=UTF-8");
        if (!zip.is_open()) throw Error(format("无法写入文件：{}：{}", zip_path, zip.error()));
        bool ok = zip.add(entry_name, size, std::time(nullptr), true);
        char buf[1 << 16];
        while (ok && in) {
            in.read(buf, sizeof buf);
            // gcount() trims the last block: 100000 bytes go out as 65536 and 34464.
            ok = zip.write(buf, static_cast<size_t>(in.gcount()));
        }
        if (!ok || !zip.close()) failure = format("写入压缩文件失败：{}", zip.error());
    }
    if (!failure.empty()) {
        fs::remove(temp, ec);
        throw Error(failure);
    }
    if (!commit_temp_file(temp, target, ec)) throw Error(format("无法写入文件：{}", zip_path));
}

}  // namespace tavrin
