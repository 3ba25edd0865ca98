// The run history as `Tavrin --history` prints it, and its tidying as a run mode starts.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>

#include "app/entry.h"
#include "model/task_kind.h"
#include "runtime/run_history.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

// Any value other than the four known outcomes, an empty one included, is shown as still running.
const char* outcome_text(const std::string& outcome)
{
    if (outcome == outcome_ok) return "成功";
    if (outcome == outcome_warning) return "警告";
    if (outcome == outcome_error) return "错误";
    if (outcome == outcome_interrupted) return "中断";
    return "运行中";
}

// Falls back to the stored key when no registered kind matches, so a run of a kind this program
// does not have can still be printed.
std::string kind_text(const std::string& key)
{
    for (const auto& k : task_kinds())
        if (k.key == key) return k.text;
    return key;
}

// Builds an ordered_json because it keeps the keys in the order they are added here; the default
// json type would sort them by name.
nlohmann::ordered_json run_json(const RunEntry& r)
{
    nlohmann::ordered_json j;
    j["task"] = r.task;
    j["uuid"] = r.uuid;
    j["kind"] = r.kind;
    j["started"] = r.started;
    // A run without an end time still has the key, with null as its value.
    j["ended"] = r.ended ? nlohmann::ordered_json(*r.ended) : nlohmann::ordered_json(nullptr);
    j["outcome"] = r.outcome;
    j["files"] = nlohmann::ordered_json::array();
    for (const auto& f : r.files) {
        nlohmann::ordered_json file;
        file["path"] = f.path;
        file["bytes"] = f.bytes;
        // A null here means that no row count was recorded, which a reader can tell apart from a
        // count of 0.
        file["rows"] = f.rows ? nlohmann::ordered_json(*f.rows) : nlohmann::ordered_json(nullptr);
        file["sha256"] = f.sha256;
        j["files"].push_back(std::move(file));
    }
    // Both arrays are created before the loop, so a run without messages gives [] instead of
    // lacking the keys.
    j["errors"] = nlohmann::ordered_json::array();
    j["warnings"] = nlohmann::ordered_json::array();
    // Only the exact level "ERROR" goes to errors; a line of any other level lands in warnings.
    for (const auto& l : r.lines) j[l.level == "ERROR" ? "errors" : "warnings"].push_back(l.text);
    return j;
}

void print_table(const std::vector<RunEntry>& runs, std::ostream& out)
{
    if (runs.empty()) {
        out << "没有运行记录\n";
        return;
    }
    for (const auto& r : runs) {
        // Nineteen spaces fill the column of a missing end time.
        out << r.started << "  " << (r.ended ? *r.ended : std::string(19, ' ')) << "  " << outcome_text(r.outcome)
            << "  " << r.task << "（" << kind_text(r.kind) << "）\n";
        for (const auto& f : r.files) {
            out << "    文件：" << f.path << "  " << f.bytes << "字节";
            if (f.rows) out << "  " << *f.rows << "行";
            out << "  sha256:" << (f.sha256.empty() ? "-" : f.sha256) << "\n";
        }
        for (const auto& l : r.lines) out << "    " << l.level << " " << l.text << "\n";
    }
}

}  // namespace

int print_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    bool json = false;
    std::string task;
    for (const auto& a : args) {
        // An unknown option or a second task name ends in the usage text and 1, before the history
        // is touched. So "--json A" is accepted and "A B" is not.
        if (a == "--json") json = true;
        else if (starts_with(a, "--") || !task.empty()) {
            err << "用法：Tavrin --history [--json] [任务名称或uuid]\n";
            return 1;
        } else task = a;
    }
    const std::string file = app_file(history_file);
    std::error_code ec;
    // A history file that does not exist is no failure: the result is 0, and with --json nothing
    // is printed, so that a program reading the output meets only JSON.
    if (!std::filesystem::exists(fs_path(file), ec)) {
        if (!json) out << "没有运行记录\n";
        return 0;
    }
    std::vector<RunEntry> runs;
    try {
        // The runs are all fetched before the first is printed, so a failure here leaves no
        // partial list in out.
        runs = RunHistory(file).runs(task);
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
    if (!json) {
        print_table(runs, out);
        return 0;
    }
    // Each run is one compact object on its own line (indent -1). The replace handler puts U+FFFD
    // in place of invalid UTF-8, where the default handler would throw halfway through the output.
    for (const auto& r : runs)
        out << run_json(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    out.flush();
    return 0;
}

}  // namespace tavrin
