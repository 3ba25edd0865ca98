#include "formats/archive.h"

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
    const auto size = static_cast<long long>(fs::file_size(fs_path(file_path), ec));
    std::string error;
    switch (write_zip_stream(path_text(temp), in, entry_name, ec ? 0 : size, error)) {
    case WriteZipResult::Written: break;
    case WriteZipResult::CannotOpen: throw Error(format("无法写入文件：{}：{}", zip_path, error));
    default:
        fs::remove(temp, ec);
        throw Error(format("写入压缩文件失败：{}", error));
    }
    if (!commit_temp_file(temp, target, ec)) throw Error(format("无法写入文件：{}", zip_path));
}

}  // namespace tavrin
