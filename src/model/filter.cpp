/*
 * Runs a collector's work and afterwards archives files that have not been accessed for a set
 * number of days. execute calls the virtual run and then exit, which keeps a failed clean_up from
 * failing a run that has succeeded. clean_up takes the age limit and the archive folder from the
 * SYS settings and passes the output_path of the filter, then of its conditions, to
 * file_out_of_date.
 */
#include "model/filter.h"

#include <chrono>
#include <filesystem>

#include "platform/file.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

const FieldTable& Filter::field_table()
{
    static const FieldTable t = Fields<Filter>()
                                    .text("name", &Filter::name)
                                    .record("client", &Filter::client)
                                    .records("filter_conditions", &Filter::filter_conditions)
                                    .text("import_condition_file", &Filter::import_condition_file);
    return t;
}

void Filter::execute(const RunArgs& args)
{
    run(args);
    exit();
}

void Filter::run(const RunArgs&) {}

bool Filter::self_check() { return true; }

void Filter::exit()
{
    try {
        clean_up();
    } catch (const std::exception& e) {
        TLOG_DEBUG("归档过时文件失败！");
        TLOG_DEBUG(make_exception_str(e));
    }
}

void Filter::clean_up()
{
    IniFile ini = IniFile::read(app_file(sys_ini));
    auto day_text = ini.get("SYS", "FILE_OUT_DATE_DAY");
    if (!day_text) throw Error(format("{}缺少[SYS] FILE_OUT_DATE_DAY", sys_ini));
    auto day = parse_int(*day_text);
    if (!day) throw Error(format("invalid literal for int() with base 10: '{}'", *day_text));
    auto dir = ini.get("SYS", "FILE_OUT_DATE_DIR");
    if (!dir) throw Error(format("{}缺少[SYS] FILE_OUT_DATE_DIR", sys_ini));
    // Tested after both settings are read, so a missing FILE_OUT_DATE_DIR is an error even when 0
    // switches archiving off. A negative count passes here and is refused by file_out_of_date.
    if (*day == 0) {
        TLOG_DEBUG("不需要归档文件");
        return;
    }
    TLOG_INFO("开始归档过时文件！");
    if (has_member("output_path")) file_out_of_date(get("output_path").text(), *day, *dir);
    for (const auto& row : filter_conditions)
        if (row && row->has_member("output_path")) file_out_of_date(row->get("output_path").text(), *day, *dir);
    TLOG_INFO("完成归档过时文件！");
}

void file_out_of_date(const std::string& path, long long out_date_day, const std::string& out_date_dir)
{
    if (path.empty() || out_date_day == 0) {
        TLOG_DEBUG(format("请检查归档路径[{path}]和归档日期[{out_date_day}]", path, out_date_day));
        return;
    }
    if (out_date_day < 0) throw Error(format("归档天数无效：{}", out_date_day));
    const fs::path sub = fs_path(out_date_dir.empty() ? std::string("outdated") : out_date_dir);
    const fs::path folder = app_path(path);
    // operator/ drops the left side when the right side is absolute, which is how an archive
    // outside `path` is possible.
    const fs::path archive = folder / sub;
    // the lines name the folders as the settings give them
    const std::string archive_text = path_text(fs_path(path) / sub);
    // Only one level is created: for an archive "a/b" the folder "a" must exist already.
    if (!fs::exists(archive)) fs::create_directory(archive);  // throws when the folder is missing
    TLOG_INFO(format("开始归档文件夹从[{path}]到[{out_date_dir}]，归档[{out_date_day}]天前的文件！", path, archive_text,
                     out_date_day));
    const auto now = std::chrono::system_clock::now();
    // in seconds as a floating-point number: any day count compares without overflow
    const double age_seconds = static_cast<double>(out_date_day) * 86400.0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        // A file that vanished meanwhile counts as not regular and is skipped. So are subfolders,
        // among them the archive itself when it lies in `folder`.
        if (!entry.is_regular_file(ec)) continue;
        // Caught for each file, so that one locked file does not keep the others from being moved.
        try {
            auto accessed = platform::last_access_time(entry.path());
            // For 3 days the limit is 259200 seconds, and a file of exactly that age stays.
            if (std::chrono::duration<double>(now - accessed).count() <= age_seconds) continue;
            fs::path target = archive / entry.path().filename();
            move_file(entry.path(), target);
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
        }
    }
    TLOG_INFO(format("完成归档文件夹从[{path}]到[{out_date_dir}]，归档[{out_date_day}]天前的文件！", path, archive_text,
                     out_date_day));
}

}  // namespace tavrin
