/*
 * Saves and loads the task list so that an interrupted or failed save can be undone. Saving copies
 * the old file to a backup, replaces the file and then drops the backup, so a backup found at load
 * time marks a save that did not finish. Loading settles that backup first, then parses the file
 * and logs the condition values that setters refuse, without dropping their tasks.
 */
#include "model/task_file.h"

#include <filesystem>

#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

fs::path backup_of(const fs::path& path)
{
    // The mark is appended to the whole name, extension included: task.xml gives task.xml~.
    fs::path backup = path;
    backup += "~";
    return backup;
}

// Whether a task file parses as a whole.
bool parses(const fs::path& file)
{
    try {
        return SerializeXML::load(read_file(path_text(file))).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool save_task_xml(const std::vector<TaskPtr>& tasks, const std::string& name)
{
    const std::string file = app_file(name);
    const fs::path path = fs_path(file);
    const fs::path backup = backup_of(path);
    try {
        // the backup is written whole (temporary file, then rename): a save cut off at any
        // point leaves either no backup or a complete one beside the file
        if (fs::exists(path)) write_file_atomic(path_text(backup), read_file(file), WrittenAs::RunState);
        std::vector<RecordPtr> records(tasks.begin(), tasks.end());
        write_file_atomic(file, SerializeXML::dump(records), WrittenAs::RunState);
        std::error_code ec;
        // The backup goes only after the new file is written. The error code keeps a failed
        // removal from turning a finished save into a failure.
        fs::remove(backup, ec);
        return true;
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        TLOG_ERROR(format("保存任务失败！{}", name));
        std::error_code ec;
        // A backup that does not parse must not overwrite the file, which may still be intact. The
        // backup is not removed on this path, so the next load finds it.
        if (fs::exists(backup, ec) && parses(backup)) {
            try {
                write_file_atomic(file, read_file(path_text(backup)), WrittenAs::RunState);
            } catch (const std::exception& restore) {
                TLOG_DEBUG(make_exception_str(restore));
            }
        }
        return false;
    }
}

// Copies the fields one by one into a new record, so the setters check the values while the row
// itself stays unchanged. A class that cannot be made yields nothing to report.
std::optional<std::pair<std::string, std::string>> refused_value(const Record& row,
                                                                 const std::vector<std::string>& fields)
{
    RecordPtr probe;
    try {
        probe = make_record(row.class_name());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!probe) return std::nullopt;
    for (const std::string& field : fields) {
        try {
            probe->set(field, row.get(field));
        } catch (const ValidationError& e) {
            return std::pair{field, std::string(e.what())};
        } catch (const std::exception&) {
            // not a value the operator can mend in the row
        }
    }
    return std::nullopt;
}

void report_refused_rows(const std::vector<TaskPtr>& tasks)
{
    for (const auto& task : tasks) {
        if (!task || !task->filter) continue;
        const auto& rows = task->filter->filter_conditions;
        // Rows are numbered from 1 in the message, so index 0 is reported as row 1.
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r])
                if (const auto refused = refused_value(*rows[r], rows[r]->fields().serialized()))
                    TLOG_ERROR(format("任务[{}]的第{}行：{}{}", task->name, r + 1, refused->first, refused->second));
    }
}

std::optional<std::vector<TaskPtr>> read_task_file(const std::string& name, std::string* fault)
{
    auto objects = SerializeXML::load(read_file(app_file(name)), fault);
    if (!objects) return std::nullopt;
    auto tasks = tasks_of(*objects);
    report_refused_rows(tasks);
    return tasks;
}

bool load_task_xml(std::vector<TaskPtr>& out, const std::function<bool()>& ask_restore, const std::string& name)
{
    const std::string file = app_file(name);
    const fs::path path = fs_path(file);
    const fs::path backup = backup_of(path);
    std::error_code ec;
    // temporary files of a save that was cut off hold nothing the file or its backup lacks
    fs::remove(temp_path_for(path), ec);
    fs::remove(temp_path_for(backup), ec);
    if (fs::exists(backup, ec)) {
        if (!parses(backup)) {
            // a damaged backup is never offered: restoring it would wipe the task list
            fs::path bad = backup;
            bad += ".bad";
            fs::rename(backup, bad, ec);
            TLOG_ERROR(format("任务文件的备份[{}~]已损坏，不予恢复，已移至[{}~.bad]", name, name));
        } else {
            // Without a callback the answer counts as no. If the restoring write throws, the
            // removal below is not reached and the backup is kept for another try.
            if (ask_restore && ask_restore())
                write_file_atomic(file, read_file(path_text(backup)), WrittenAs::RunState);
            fs::remove(backup, ec);
        }
    }
    if (!fs::exists(path, ec)) {
        TLOG_INFO(format("未找到任务文件[{}]，将重新生成该文件。", name));
        return false;
    }
    // An empty file is treated like a missing one here, before the parser could report it as
    // malformed.
    if (fs::file_size(path) == 0) {
        TLOG_INFO(format("任务配置文件[{}]大小为0，将重新生成该文件。", name));
        return false;
    }
    std::string fault;
    auto tasks = read_task_file(name, &fault);
    if (!tasks) throw Error(format("XML文件格式错误！{}：{}", name, fault));
    // Appending happens only after the whole file has parsed, so a malformed file leaves the
    // caller's list as it was.
    out.insert(out.end(), tasks->begin(), tasks->end());
    return true;
}

}  // namespace tavrin
