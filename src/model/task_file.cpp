#include "model/task_file.h"

#include <filesystem>

#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

bool save_task_xml(const std::vector<TaskPtr>& tasks, const std::string& file)
{
    const fs::path path = fs_path(file);
    fs::path backup = path;
    backup += "~";
    try {
        if (fs::exists(path)) fs::copy_file(path, backup, fs::copy_options::overwrite_existing);
        std::vector<RecordPtr> records(tasks.begin(), tasks.end());
        write_file_atomic(file, SerializeXML::dump(records));
        std::error_code ec;
        fs::remove(backup, ec);
        return true;
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        TLOG_ERROR(format("保存任务失败！{}", file));
        std::error_code ec;
        if (fs::exists(backup, ec)) fs::copy_file(backup, path, fs::copy_options::overwrite_existing, ec);
        return false;
    }
}

std::optional<std::vector<TaskPtr>> read_task_file(const std::string& file)
{
    auto objects = SerializeXML::load(read_file(file));
    if (!objects) return std::nullopt;
    return tasks_of(*objects);
}

bool load_task_xml(std::vector<TaskPtr>& out, const std::function<bool()>& ask_restore, const std::string& file)
{
    const fs::path path = fs_path(file);
    fs::path backup = path;
    backup += "~";
    std::error_code ec;
    if (fs::exists(backup, ec)) {
        if (ask_restore && ask_restore()) fs::copy_file(backup, path, fs::copy_options::overwrite_existing);
        fs::remove(backup, ec);
    }
    if (!fs::exists(path, ec)) {
        TLOG_INFO(format("未找到任务文件[{}]，将重新生成该文件。", file));
        return false;
    }
    if (fs::file_size(path) == 0) {
        TLOG_INFO(format("任务配置文件[{}]大小为0，将重新生成该文件。", file));
        return false;
    }
    auto tasks = read_task_file(file);
    if (!tasks) throw Error(format("XML文件格式错误！{}", file));
    out.insert(out.end(), tasks->begin(), tasks->end());
    return true;
}

}  // namespace tavrin
