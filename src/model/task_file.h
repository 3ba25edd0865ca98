#pragma once
// The task list on disk: task.xml, with the backup task.xml~ that exists only while a
// save is under way.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/task.h"
#include "util/constants.h"

namespace tavrin {

// A relative file name is addressed from the program's root (util/fs.h).

// Writes the tasks to the file with the backup protocol; false (and the previous file
// restored) when the save fails.
bool save_task_xml(const std::vector<TaskPtr>& tasks, const std::string& file = std::string(task_serialize_file));

// Reads the task list. When a backup from a save that was cut off is found, `ask_restore`
// is asked whether to restore it (no question: the file is kept as it is). The tasks read
// are appended to `out`; false when there is no file or it is empty. Error when the file
// is not well-formed, naming the file and the line and column of the fault.
bool load_task_xml(std::vector<TaskPtr>& out, const std::function<bool()>& ask_restore = {},
                   const std::string& file = std::string(task_serialize_file));

// The first of `fields` whose value in `row` its setter refuses, tried on a fresh record of the
// row's class as an editor would give it: (field, message); nothing when every one holds.
std::optional<std::pair<std::string, std::string>> refused_value(const Record& row,
                                                                 const std::vector<std::string>& fields);

// Logs, for each condition row of the tasks that holds a value its setter refuses (a row
// left empty, say), an error naming the task, the row and the field.
void report_refused_rows(const std::vector<TaskPtr>& tasks);

// Reads a task file as it is (console mode): the tasks, or nullopt when it is not well-formed
// (then `fault`, when given, says where and what).
std::optional<std::vector<TaskPtr>> read_task_file(const std::string& file, std::string* fault = nullptr);

}  // namespace tavrin
