// upgrade: converts the previous generation's task list (by default Config/NewTask.xml) and
// its condition files into task.xml beside the configuration folder.
// Usage: upgrade [TASK_LIST]
// Exit status: 0 when every task was converted, 1 when a task failed or the list was valid in
// no encoding, 2 when the list could not be read (no task.xml is written then) or task.xml
// could not be written.
#include <log4cplus/configurator.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "collectors/collectors.h"
#include "conversion.h"
#include "legacy_reader.h"
#include "model/task_file.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

using namespace tavrin;
using namespace tavrin::upgrade;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    log4cplus::BasicConfigurator logging;
    logging.configure();
    register_collectors();
    set_app_root(fs::current_path());

    fs::path config = "Config";
    std::string file_name = "NewTask.xml";
    if (argc > 1) {
        const fs::path given = fs_path(argv[1]);
        config = given.parent_path();
        file_name = path_text(given.filename());
    }
    const fs::path list = config / fs_path(file_name);
    const fs::path output = (config / ".." / "task.xml").lexically_normal();
    std::cout << "开始升级" << std::endl;
    std::cout << format("配置路径：{}，源任务文件：{}，目标任务文件：{}", path_text(config), file_name,
                        path_text(output))
              << std::endl;

    if (!fs::exists(list)) {
        std::cout << format("任务列表不存在：{}，未写入任何文件", path_text(list)) << std::endl;
        return 2;
    }
    // a list that no encoding reads whole is converted as the whole-file rule says, and said so
    std::optional<std::string> encoding_fault;
    try {
        encoding_fault = list_encoding_fault(path_text(list));
    } catch (const std::exception&) {
        // reported below, where the list is read
    }
    if (encoding_fault) std::cout << *encoding_fault << std::endl;
    const std::string repair = transfer_xml_encoding(path_text(list));
    if (!repair.empty()) std::cout << repair << std::endl;
    std::vector<TaskOrigPtr> records;
    std::vector<std::string> messages;
    try {
        records = generate_task_from_xml(path_text(list), file_name, messages);
    } catch (const std::exception& e) {
        for (const auto& m : messages) std::cout << m << std::endl;
        std::cout << format("读取任务列表失败：{}，未写入任何文件", make_exception_str(e)) << std::endl;
        return 2;
    }
    for (const auto& m : messages) std::cout << m << std::endl;

    std::vector<TaskPtr> tasks;
    bool failed = false;
    for (const auto& orig : records) {
        std::cout << format("--------升级任务: [\t{}\t]--------\n\t任务类型: {}, 任务配置文件: {}", orig->name,
                            orig->type, orig->taskfile)
                  << std::endl;
        std::vector<std::string> lines;
        try {
            auto task = convert_task(*orig, lines);
            for (const auto& l : lines) std::cout << l << std::endl;
            tasks.push_back(task);
            std::cout << format("--------升级任务成功: [\t{}\t]--------\n\t", orig->name) << std::endl;
        } catch (const std::exception& e) {
            for (const auto& l : lines) std::cout << l << std::endl;
            std::cout << "升级任务失败 " << orig->name << " " << e.what() << std::endl;
            failed = true;
        }
    }

    try {
        std::error_code ec;
        if (fs::exists(output, ec)) fs::copy_file(output, fs_path(unused_backup_name(path_text(output))));
        if (tasks.empty()) {
            write_file_atomic(path_text(output), "");
        } else if (!save_task_xml(tasks, path_text(fs::absolute(output)))) {
            throw Error("写入失败");
        }
    } catch (const std::exception& e) {
        std::cout << format("写入{}失败：{}", path_text(output), make_exception_str(e)) << std::endl;
        return 2;
    }
    std::cout << "升级完成!" << std::endl;
    return failed || encoding_fault ? 1 : 0;
}
