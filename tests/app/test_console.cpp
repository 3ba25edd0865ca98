// Runs the real executable in console mode in a temporary working directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <QDate>

#include <nlohmann/json.hpp>

#include "app/entry.h"
#include "formats/xls_writer.h"
#include "platform/process.h"
#include "support/dbf_writer.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/text.h"

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string tavrin_exe() { return std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin"; }

// Starts with a UTF-8 byte order mark, so every test using this text also makes the program read
// an ini that has one. The spelling True matters: OnlyTheExactTextTrueSelectsConsoleMode shows
// that true, TRUE and 1 leave the program in window mode.
const char* const console_ini =
    "\xEF\xBB\xBF[GUI]\nconsole = True\n[SYS]\nFILE_OUT_DATE_DAY = 30\nFILE_OUT_DATE_DIR = outdated\n";

// Builds a task file from pairs of name and repeated_pattern. In these tests 0 is a task that
// loops until it is killed, 1 a target task and 2 a manual one that runs once. Names go into the
// XML unescaped, so they must not contain quotes, & or <.
std::string task_xml(const std::vector<std::pair<std::string, int>>& tasks)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Root>\r\n";
    int n = 0;
    for (const auto& [name, pattern] : tasks) {
        // The uuid follows the position in the list: the second task gets uuid-2. Two files built
        // here therefore share uuids, even when their tasks have different names.
        xml += "\t<Task name=\"" + name + "\" type=\"2\" uuid=\"uuid-" + std::to_string(++n) + "\">\r\n";
        xml += "\t\t<Filter field=\"filter\" name=\"" + name + "\"/>\r\n";
        // Only the looping pattern gets an interval of 1; the others are written with 0.
        xml += "\t\t<TimerParam end_time=\"00:00\" field=\"timer_param\" interval=\"" +
               std::string(pattern == 0 ? "1" : "0") + "\" repeated_pattern=\"" + std::to_string(pattern) +
               "\" start_time=\"00:00\"/>\r\n\t</Task>\r\n";
    }
    return xml + "</Root>\r\n";
}

// Reads the short process name that Linux keeps for a pid. If the process is gone the file cannot
// be opened and the result is an empty string, so a comparison with a real title fails rather than
// throws. Linux cuts this name to 15 characters; "tavrin task" has 11 and fits.
std::string comm_of(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s;
}

// The outcome of one finished run. status is the exit code, or -1 when the run did not exit
// normally, for example when a signal ended it.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Runs Tavrin in the folder until it ends.
RunResult run_to_end(const TempDir& dir)
{
    // The command goes through a shell, hence the quotes around the path and the redirections.
    // Both streams land in the run's own folder, and a second run in the same folder overwrites
    // them.
    int rc = dir.run("'" + tavrin_exe() + "' > out.txt 2> err.txt");
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_all(dir.path() / "out.txt"), read_all(dir.path() / "err.txt")};
}

}  // namespace

// Learns each worker's pid from the log lines the console relays, checks that the processes are
// separate, then kills the looping one and waits for the console to report it.
TEST(ConsoleMode, StartsOneWorkerPerTaskAndShowsTheirLogLines)
{
    TempDir dir;
    dir.write("config/SYS.INI", console_ini);
    dir.write("task.xml", task_xml({{"手动任务", 2}, {"目标任务", 1}, {"循环任务", 0}}));

    auto child = platform::start_process(tavrin_exe(), {}, "", true, dir.str());
    std::string output;
    std::map<std::string, long> worker_of;  // task name -> pid in its log lines
    const std::regex line_re(R"(INFO  (\S+)\[(\d+)\] 完成归档过时文件！)");
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Ends early once all three tasks have logged. Otherwise it stops at the deadline or when a
    // read returns nothing.
    while (worker_of.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::string chunk = platform::read_some(child.output_fd);
        if (chunk.empty()) break;
        output += chunk;
        // The whole output is searched again after each read, because a log line may be split
        // between two chunks and matches only once its rest has arrived. Finding the same line
        // again just stores the same pid under the same name.
        for (std::sregex_iterator it(output.begin(), output.end(), line_re), end; it != end; ++it)
            worker_of[(*it)[1]] = std::stol((*it)[2]);
    }
    ASSERT_EQ(worker_of.size(), 3u) << output;

    // the names come first, in file order
    EXPECT_EQ(output.rfind("手动任务\n目标任务\n循环任务\n", 0), 0u) << output;
    // three separate worker processes, none of them the console process
    std::set<long> pids;
    for (const auto& [name, pid] : worker_of) pids.insert(pid);
    // A set drops duplicates, so a size of three proves that no two tasks shared a process.
    EXPECT_EQ(pids.size(), 3u);
    EXPECT_EQ(pids.count(child.pid), 0u);
    // the loop worker keeps running under its title; the manual and target workers have ended
    long loop_pid = worker_of["循环任务"];
    EXPECT_EQ(comm_of(loop_pid), "tavrin task");
    EXPECT_TRUE(platform::process_running(child.pid));

    platform::terminate_process(loop_pid);
    // the killed worker is reported, and the console stays to start it again at its next call
    const std::string reported =
        " ERROR 循环任务[" + std::to_string(loop_pid) + "] 任务进程意外结束：循环任务，进程被终止\n";
    // Uses the same deadline as the first loop, so both waits together get 30 seconds. The text
    // already collected is checked first, since output is only ever appended to.
    while (output.find(reported) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::string chunk = platform::read_some(child.output_fd);
        if (chunk.empty()) break;
        output += chunk;
    }
    // a line in the workers' own form: the time first
    const size_t at = output.find(reported);
    EXPECT_NE(at, std::string::npos) << output;
    if (at != std::string::npos) {
        // Steps back to the start of the line holding the report. If no newline comes before it,
        // rfind gives npos and adding 1 wraps to 0, the start of the output. The reported text
        // begins with a space, so the piece cut out is the time alone, such as "2024-01-02
        // 03:04:05".
        const size_t line_start = output.rfind('\n', at) + 1;
        EXPECT_TRUE(std::regex_match(output.substr(line_start, at - line_start),
                                     std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
            << output.substr(line_start, at - line_start);
    }
    // Gives the console time to exit if the loss of its worker were going to end it; checking at
    // once could pass too early.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(platform::process_running(child.pid));
    // The looping task would keep the console running, so it has to be killed before it is waited
    // for.
    platform::terminate_process(child.pid);
    platform::wait_process(child.pid);
    platform::close_fd(child.output_fd);
}

// Holds one folder busy with a looping task while a second start is tried there and in another
// folder. The other folder gets a manual task so that its run ends by itself and run_to_end can
// return.
TEST(ConsoleMode, OneInstancePerInstallationFolder)
{
    TempDir first, second;
    for (const TempDir* dir : {&first, &second}) dir->write("config/SYS.INI", console_ini);
    first.write("task.xml", task_xml({{"循环任务", 0}}));
    second.write("task.xml", task_xml({{"手动任务", 2}}));
    auto running = platform::start_process(tavrin_exe(), {}, "", true, first.str());
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The printed task name shows that the first instance is up. Without this wait the second
    // start could get there first and be the one that is accepted.
    while (output.find("循环任务\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::string chunk = platform::read_some(running.output_fd);
        if (chunk.empty()) break;
        output += chunk;
    }
    ASSERT_NE(output.find("循环任务\n"), std::string::npos) << output;
    // the same folder again: refused, naming the folder
    const RunResult again = run_to_end(first);
    EXPECT_EQ(again.status, 1);
    // The message is compared with the resolved folder path, since the temporary directory may be
    // reached through a symbolic link.
    EXPECT_NE(again.err.find("Tavrin已经启动！\n安装目录：" + fs::weakly_canonical(first.path()).string()),
              std::string::npos)
        << again.err;
    EXPECT_EQ(again.out.find("循环任务"), std::string::npos) << again.out;  // no task of it started
    // another folder runs freely
    const RunResult other = run_to_end(second);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("手动任务"), std::string::npos) << other.out;
    // killed, the first frees its folder
    platform::terminate_process(running.pid);
    platform::wait_process(running.pid);
    platform::close_fd(running.output_fd);
    // Swapped for a manual task, because run_to_end would not return while a looping one is
    // running.
    first.write("task.xml", task_xml({{"手动任务", 2}}));
    EXPECT_EQ(run_to_end(first).status, 0);
}

// Calls missing_settings in the test process instead of starting the executable. The cases are a
// complete ini, one with no sections and one with sections that lack keys. A missing section gives
// one line for the section, not one for each of its keys.
TEST(Settings, EachMissingSettingIsNamedWithWhatIsAssumed)
{
    struct Case {
        const char* ini;
        std::vector<std::string> lines;
    } cases[] = {
        {"[GUI]\nconsole = True\n[MENU]\nPB = 1\n[SYS]\nFILE_OUT_DATE_DAY = 30\nFILE_OUT_DATE_DIR = old\n[PB]\n"
         "BACKUP_PATH = backup\n",
         {}},
        {"",
         {"config/SYS.INI缺少[GUI]，以窗口模式运行", "config/SYS.INI缺少[MENU]，工具栏不显示任何任务按钮",
          "config/SYS.INI缺少[SYS]，不归档过时的输出文件", "config/SYS.INI缺少[PB]，PB任务不备份输入文件"}},
        {"[GUI]\n[MENU]\n[SYS]\nFILE_OUT_DATE_DIR = old\n[PB]\n",
         {"config/SYS.INI的[SYS]缺少FILE_OUT_DATE_DAY，不归档过时的输出文件",
          "config/SYS.INI的[PB]缺少BACKUP_PATH，PB任务不备份输入文件"}},
    };
    for (const auto& c : cases) {
        TempDir dir(true);
        dir.write("config/SYS.INI", c.ini);
        // Compares the whole list, so order, wording and the absence of extra lines all count. In
        // the third case the bare [GUI] and [MENU] headings give no line, while [SYS] and [PB] are
        // each named with the missing key.
        EXPECT_EQ(missing_settings(), c.lines) << c.ini;
    }
}

TEST(WindowMode, WithoutADisplayTheProgramSaysSoInsteadOfAborting)
{
    TempDir dir;
    dir.write("config/SYS.INI", "[GUI]\nconsole = False\n");
    // Both display variables are removed so that the test behaves the same on a desktop.
    // QT_QPA_PLATFORM goes too, because a value such as offscreen would let the window open
    // without a display.
    const int rc =
        dir.run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + tavrin_exe() + "' > out.txt 2> err.txt");
    ASSERT_TRUE(WIFEXITED(rc));
    // An abort seen through a shell can turn into an ordinary exit with code 134, so a normal exit
    // alone would not rule it out; the code has to be 1.
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_NE(read_all(dir.path() / "err.txt").find("没有可用的显示，无法打开窗口。"), std::string::npos)
        << read_all(dir.path() / "err.txt");
}

// Runs nine manual tasks and checks that each was announced and each did its work. No limit on how
// many run at once is measured here, only that none is lost.
TEST(ConsoleMode, ManyTasksStartAFewAtATimeAndAllRun)
{
    TempDir dir;
    dir.write("config/SYS.INI", console_ini);
    std::vector<std::pair<std::string, int>> manual;
    for (int i = 1; i <= 9; ++i) manual.emplace_back("手动" + std::to_string(i), 2);
    dir.write("task.xml", task_xml(manual));
    RunResult r = run_to_end(dir);
    EXPECT_EQ(r.status, 0);
    size_t at = 0;
    for (const auto& [name, pattern] : manual) {  // every name, in file order
        // Each search starts where the previous name was found, so a name printed out of order is
        // missed and the assertion fails.
        at = r.out.find(name + "\n", at);
        ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
    }
    size_t calls = 0;
    // Counts the completion lines by searching on from one byte past the start of each match. Nine
    // tasks that log the line once each give 9; a worker that never ran or ran twice would change
    // the count.
    for (size_t p = 0; (p = r.out.find("完成归档过时文件！", p)) != std::string::npos; ++p) ++calls;
    EXPECT_EQ(calls, 9u) << r.out;  // every worker ran its task
}

// Feeds three malformed task files: one without content, one with a bad tag on its third line and
// one whose elements are never closed. For the last two the expected text stops after the line
// number, so the column is left open.
TEST(ConsoleMode, BrokenTaskFileIsReportedAndEndsWithFailure)
{
    const struct {
        std::string content;
        std::string fault;  // where and what, as the error names it
    } cases[] = {
        {"", "任务文件格式错误：task.xml：第1行第1列：没有根元素"},
        {"<Root>\n\t<Task name=\"甲\"/>\n\t<Task name=\"乙\" <Filter/>\n</Root>\n",
         "任务文件格式错误：task.xml：第3行第"},
        {"<Root><Task name=\"x\">", "任务文件格式错误：task.xml：第1行第"},
    };
    for (const auto& [content, fault] : cases) {
        TempDir dir;
        dir.write("config/SYS.INI", console_ini);
        dir.write("task.xml", content);
        RunResult r = run_to_end(dir);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("XML文件格式错误！"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(fault), std::string::npos) << r.err;
        EXPECT_EQ(read_all(dir.path() / "task.xml"), content);  // left as it is
        // This is a file the program writes itself in its folder, apart from err.txt, which holds
        // the redirected error stream. The fault has to reach both.
        std::string std_err = read_all(dir.path() / "std.err");
        EXPECT_EQ(std_err.rfind("Exception: ", 0), 0u) << std_err;
        EXPECT_NE(std_err.find("exc_traceback: ["), std::string::npos);
    }
}

// The settings are present but task.xml is not written, so the failure can only come from the task
// file. Its name must appear in the recorded error.
TEST(ConsoleMode, MissingTaskFileIsReportedAndEndsWithFailure)
{
    TempDir dir;
    dir.write("config/SYS.INI", console_ini);
    RunResult r = run_to_end(dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(read_all(dir.path() / "std.err").find("task.xml"), std::string::npos);
}

// Tries near misses of True and expects window mode for each. The signs are that the program is
// still running after a while and that the task name was never printed.
TEST(RunMode, OnlyTheExactTextTrueSelectsConsoleMode)
{
    for (std::string value : {"true", "1", "TRUE", ""}) {
        TempDir dir;
        // A blank value skips this write, so that round runs with no settings file at all.
        if (!value.empty()) dir.write("config/SYS.INI", "[GUI]\nconsole = " + value + "\n");
        dir.write("task.xml", task_xml({{"任务", 2}}));
        // Set in the test's own environment just before the start so that the child inherits it
        // and can open its window without a display. It is removed right after, or later tests
        // would inherit it too.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto child = platform::start_process(tavrin_exe(), {}, "", true, dir.str());
        unsetenv("QT_QPA_PLATFORM");
        // In console mode a lone manual task would be finished by then and the program gone, so a
        // process that is still alive points to window mode.
        std::this_thread::sleep_for(1500ms);
        // window mode: the program keeps running its event loop and prints no task names
        EXPECT_TRUE(platform::process_running(child.pid)) << value;
        // The children are found by their parent's pid, so they must be killed while the program
        // still exists; once it dies they belong to another parent. A surviving child could also
        // hold the output pipe open and keep the read loop below from reaching its end.
        std::system(("pkill -KILL -P " + std::to_string(child.pid)).c_str());
        platform::terminate_process(child.pid);
        platform::wait_process(child.pid);
        std::string out;
        for (std::string chunk; !(chunk = platform::read_some(child.output_fd)).empty();) out += chunk;
        platform::close_fd(child.output_fd);
        EXPECT_EQ(out.find("任务\n"), std::string::npos) << value;
    }
}

// Takes one PB task from a dbf export to a csv and a backup zip. CJBH and ZQDM are renamed through
// HS.FieldMap, while SCDM also has its value looked up in HS.Market, where 1 stands for 上交所.
TEST(ConsoleMode, RunsAPbTaskOverTodaysExports)
{
    TempDir dir;
    dir.write("config/SYS.INI", std::string(console_ini) + "[PB]\nBACKUP_PATH = backup\n");
    dir.write("config/pb_business.conf",
              "[HS.FieldMap]\n成交编号 = CJBH\n证券代码 = ZQDM\n市场 = SCDM,HS.Market\n[HS.Market]\n1 = 上交所\n");
    // The date is part of both names: the export is looked up as Trealdeal_20240102.dbf and
    // deal.csv comes out as deal[20240102].csv.
    const std::string today = QDate::currentDate().toString("yyyyMMdd").toStdString();
    tavrin::test::DbfWriter deals({{"CJBH", 'C', 4}, {"ZQDM", 'C', 6}, {"SCDM", 'C', 1}});
    deals.add({"1", "600000", "1"});
    deals.add({"2", "000001", "2"});
    std::filesystem::create_directories(dir.path() / "in");
    std::filesystem::create_directories(dir.path() / "out");
    deals.save(dir.file("in/Trealdeal_" + today + ".dbf"));
    dir.write("task.xml",
              "<Root><Task name=\"恒生成交\" type=\"1\" uuid=\"pb-1\"><FilterPB field=\"filter\" name=\"恒生成交\">"
              "<PBTransferHS field=\"client\" broker_type=\"0\"/><list field=\"filter_conditions\">"
              "<ConditionPB file_type=\"0\" field_filter=\"SCDM:1\" input_file=\"Trealdeal\" input_path=\"in\" "
              "output_file=\"deal.csv\" output_path=\"out\"/></list></FilterPB>"
              "<TimerParam field=\"timer_param\" repeated_pattern=\"2\"/></Task></Root>");
    RunResult r = run_to_end(dir);
    EXPECT_EQ(r.status, 0);
    // Compared as raw bytes, so the encoding, the commas and the CRLF line ends count as well.
    // Only the header and deal 1 remain: deal 2 has SCDM 2 and does not pass the filter SCDM:1.
    EXPECT_EQ(read_all(dir.path() / ("out/deal[" + today + "].csv")),
              "\xB3\xC9\xBD\xBB\xB1\xE0\xBA\xC5,\xD6\xA4\xC8\xAF\xB4\xFA\xC2\xEB,\xCA\xD0\xB3\xA1\r\n"
              "1,600000,\xC9\xCF\xBD\xBB\xCB\xF9\r\n");
    EXPECT_NE(r.out.find("PB任务结束: 恒生成交"), std::string::npos) << r.out;
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "backup"));
    // the backup archive holds the input under its bare name, as another zip reader sees it
    std::string list =
        "python3 -c \"import zipfile,glob; z=zipfile.ZipFile(glob.glob('backup/*.zip')[0]); "
        "print(z.namelist()[0], z.read(z.namelist()[0]) == open('in/Trealdeal_" +
        today + ".dbf','rb').read())\" > zip.txt";
    ASSERT_EQ(dir.run(list), 0);
    EXPECT_EQ(read_all(dir.path() / "zip.txt"), "Trealdeal_" + today + ".dbf True\n");
}

TEST(ConsoleMode, RunsCstpAndMaskingTasksOverFixtureFolders)
{
    TempDir dir;
    dir.write("config/SYS.INI", console_ini);
    // The literals here are UTF-8, while the fixtures and the expected csv are in GB18030.
    auto gb = [](const std::string& s) { return encode_text(s, "GB18030", true); };
    dir.write("cstp/CSTP_现券.csv", gb("代码,卖出方托管账户户名\r\n001,甲基金\r\n"));
    dir.write("mask/报告_1.csv", gb("托管行,甲银行\n"));
    std::filesystem::create_directories(dir.path() / "out");
    dir.write("task.xml",
              "<Root><Task name=\"拆分\" type=\"5\" uuid=\"c-1\"><FilterCSTP field=\"filter\" name=\"拆分\" "
              "input_path=\"cstp\" "
              "output_path=\"out\" output_file=\"\" add_date_suffix=\"False\"/>"
              "<TimerParam field=\"timer_param\" repeated_pattern=\"2\"/></Task>"
              "<Task name=\"混淆\" type=\"4\" uuid=\"m-1\"><FilterDataMask field=\"filter\" name=\"混淆\"><list "
              "field=\"filter_conditions\">"
              "<ConditionDataMask input_path=\"mask\" input_file=\"报告\" output_path=\"out\" output_file=\"报告脱敏\" "
              "sensitive_word=\"甲银行\"/></list></FilterDataMask>"
              "<TimerParam field=\"timer_param\" repeated_pattern=\"2\"/></Task></Root>");
    RunResult r = run_to_end(dir);
    EXPECT_EQ(r.status, 0);
    // The workbook is named after the account in the row: 甲基金 in the 卖出方托管账户户名 column gives
    // 甲基金.xlsx.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out/甲基金.xlsx")) << r.out;
    // The cell 甲银行 is the sensitive word and comes out empty, and the line end changes from LF to
    // CRLF. The part of the name after input_file is kept: 报告_1.csv becomes 报告脱敏_1.csv.
    EXPECT_EQ(read_all(dir.path() / "out/报告脱敏_1.csv"), gb("托管行,\r\n"));
    EXPECT_NE(r.out.find("混淆成功，从 [报告_1.csv] 到[报告脱敏_1.csv]"), std::string::npos) << r.out;
}

TEST(ConsoleMode, RunsADeepMaskTaskWhoseCopiesAnotherReaderOpens)
{
    TempDir dir;
    dir.write("config/SYS.INI", console_ini);
    dir.write("config/data_mask/security_pool.csv",
              encode_text("证券代码,证券简称,到期日期,科目名称\nB1,假债一,20300101,债券投资\nB2,假债二,,债券投资\n",
                          "GB18030", true));
    std::filesystem::create_directories(dir.path() / "in");
    std::filesystem::create_directories(dir.path() / "out");
    auto t = [](const char* s) { return CellValue(std::string(s)); };
    // A small valuation sheet: a title holding the sensitive word, a header row, two parent
    // subjects and two bonds. A bond's code is its parent's code plus its own, so 110311 and
    // 019547 make 110311019547.
    write_xls(dir.file("in/估值表_20210127.xls"), {{"估值表",
                                                    {{t("客户甲 估值表")},
                                                     {t("科目代码"), t("科目名称"), t("市值")},
                                                     {t("1103"), t("债券投资"), 0.0},
                                                     {t("110311"), t("上交所国债"), 0.0},
                                                     {t("110311019547"), t("19附息国债04"), 1000.5},
                                                     {t("110311019666"), t("20附息国债06"), 2000.0}}}});
    dir.write(
        "task.xml",
        "<Root><Task name=\"深度\" type=\"4\" uuid=\"d-1\"><FilterDataMask field=\"filter\" name=\"深度\">"
        "<list field=\"filter_conditions\"><ConditionDataMask input_path=\"in\" input_file=\"估值表\" "
        "output_path=\"out\" "
        "output_file=\"\" sensitive_word=\"客户甲\"><ConditionDataMaskDeepMask field=\"deep_mask\" name=\"产品A\" "
        "fake_num=\"2\">"
        "<dict field=\"fake_num_map\" 债券投资=\"2\" 基金投资=\"2\" 股票投资=\"0\"/><list field=\"fake_products\">"
        "<FakeProduct name=\"产品A-1\" original_symbol=\"\"/><FakeProduct name=\"产品A-2\" original_symbol=\"*\"/>"
        "</list></ConditionDataMaskDeepMask></ConditionDataMask></list></FilterDataMask>"
        "<TimerParam field=\"timer_param\" repeated_pattern=\"2\"/></Task></Root>");
    RunResult r = run_to_end(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    // Prints one line per workbook: the first two cells of each row with a space between them, and
    // the rows joined by |. The assertions below rely on this layout and on the order of the two
    // files.
    dir.write("read.py",
              "import xlrd\n"
              "for f in ['out/产品A-1_20210127.xls', 'out/产品A-2_20210127.xls']:\n"
              "    s = xlrd.open_workbook(f).sheet_by_index(0)\n"
              "    print('|'.join(str(s.cell_value(r, 0)) + ' ' + str(s.cell_value(r, 1)) for r in range(s.nrows)))\n");
    ASSERT_EQ(dir.run("/usr/bin/python3 read.py > cells.txt"), 0) << r.out;
    const std::string cells = read_all(dir.path() / "cells.txt");
    const auto lines = split_text(cells, '\n');
    ASSERT_GE(lines.size(), 2u) << cells;
    // the simulated product: both bonds replaced from the pool; the genuine one: only the words gone
    EXPECT_EQ(lines[0].find("019547"), std::string::npos) << cells;
    // Pool codes begin with B, so a replaced bond reads 110311B1 or 110311B2. Which bond receives
    // which code is left open.
    EXPECT_NE(lines[0].find("110311B"), std::string::npos) << cells;
    // The title 客户甲 估值表 loses its first word but keeps the space after it. The second cell of that
    // row is blank, which leaves the separator's space before the first |.
    EXPECT_EQ(lines[1],
              " 估值表 |科目代码 科目名称|1103 债券投资|110311 上交所国债|110311019547 19附息国债04|110311019666 "
              "20附息国债06");
    EXPECT_EQ(cells.find("客户甲"), std::string::npos);
}

namespace {

// Whether a process exists and has not ended (a zombie has ended).
bool alive(long pid)
{
    // A process that is gone has no such file, so the read fails and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The name stands in parentheses and may itself contain spaces or a parenthesis, so the last
    // one is the reliable mark. The state letter is two characters on: in "123 (tavrin task) S 1"
    // that is S.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

TEST(ConsoleMode, WorkersEndWhenTheMainProcessIsKilled)
{
    TempDir dir;
    dir.write("config/SYS.INI", console_ini);
    dir.write("task.xml", task_xml({{"循环一", 0}, {"循环二", 0}}));
    auto child = platform::start_process(tavrin_exe(), {}, "", true, dir.str());
    // the two workers and the logging process
    std::vector<long> workers;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         workers.size() < 3 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        // Each round takes a fresh snapshot, so no pid is counted twice and a child that has ended
        // meanwhile is not carried along.
        workers.clear();
        for (const auto& p : platform::list_processes())
            if (p.parent == child.pid && alive(p.pid)) workers.push_back(p.pid);
    }
    EXPECT_EQ(workers.size(), 3u);

    platform::terminate_process(child.pid);  // kill -9: no orderly stop of any kind
    platform::wait_process(child.pid);
    platform::close_fd(child.output_fd);
    for (long pid : workers) {
        // Every process gets ten seconds of its own to notice that its parent is gone. Polling
        // through alive counts a zombie as ended, so the result does not depend on how soon the
        // new parent reaps it.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (alive(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(alive(pid)) << "worker " << pid << " outlived its main process";
        if (alive(pid)) platform::terminate_process(pid);  // leave nothing behind
    }
}

// Runs a PB task that succeeds, one whose input folder does not exist and a masking task, then
// compares the recorded history with the files on disk. A second run shows that records add up
// instead of being replaced.
TEST(ConsoleMode, EveryRunIsOnRecordWithItsFilesAndErrorsAndTheFileLogIsKept)
{
    TempDir dir;
    dir.write("config/SYS.INI", std::string(console_ini) + "[PB]\nBACKUP_PATH = backup\n");
    // Takes the logging settings from the source tree, which the other console tests do without;
    // the check of the logs folder at the end is made with them in place.
    for (const char* conf : {"config/logging_task.conf", "config/logging_file.conf"})
        std::filesystem::copy_file(std::filesystem::path(TAVRIN_SOURCE_DIR) / conf, dir.path() / conf);
    dir.write("config/pb_business.conf", "[HS.FieldMap]\n成交编号 = CJBH\n证券代码 = ZQDM\n");
    const std::string today = QDate::currentDate().toString("yyyyMMdd").toStdString();
    tavrin::test::DbfWriter deals({{"CJBH", 'C', 4}, {"ZQDM", 'C', 6}, {"SCDM", 'C', 1}});
    deals.add({"1", "600000", "1"});
    deals.add({"2", "600001", "1"});
    deals.add({"3", "000001", "2"});
    std::filesystem::create_directories(dir.path() / "in");
    std::filesystem::create_directories(dir.path() / "out");
    deals.save(dir.file("in/Trealdeal_" + today + ".dbf"));
    dir.write("mask/报告_1.csv", encode_text("托管行,甲银行\n", "GB18030", true));
    // The two PB tasks differ only in name, uuid, input folder and output file, so the different
    // outcomes come from the folder "nowhere", which is never created.
    auto pb_task = [](const std::string& name, const std::string& uuid, const std::string& input_path,
                      const std::string& output) {
        return "<Task name=\"" + name + "\" type=\"1\" uuid=\"" + uuid + "\"><FilterPB field=\"filter\" name=\"" +
               name +
               "\"><PBTransferHS field=\"client\" broker_type=\"0\"/><list field=\"filter_conditions\">"
               "<ConditionPB file_type=\"0\" field_filter=\"SCDM:1\" input_file=\"Trealdeal\" input_path=\"" +
               input_path + "\" output_file=\"" + output +
               "\" output_path=\"out\"/></list></FilterPB>"
               "<TimerParam field=\"timer_param\" repeated_pattern=\"2\"/></Task>";
    };
    dir.write("task.xml", "<Root>" + pb_task("恒生成交", "pb-1", "in", "deal.csv") +
                              pb_task("缺输入", "pb-2", "nowhere", "none.csv") +
                              "<Task name=\"混淆\" type=\"4\" uuid=\"m-1\"><FilterDataMask field=\"filter\" "
                              "name=\"混淆\"><list field=\"filter_conditions\"><ConditionDataMask input_path=\"mask\" "
                              "input_file=\"报告\" output_path=\"out\" output_file=\"报告脱敏\" "
                              "sensitive_word=\"甲银行\"/></list></FilterDataMask>"
                              "<TimerParam field=\"timer_param\" repeated_pattern=\"2\"/></Task></Root>");
    // The exit code is 0 although one task fails; the failure shows in the history, not in the
    // status.
    ASSERT_EQ(run_to_end(dir).status, 0);

    // Reads the history as one JSON object per line and groups the runs by task name, keeping the
    // printed order within each group.
    auto history = [&] {
        EXPECT_EQ(dir.run("'" + tavrin_exe() + "' --history --json > history.json"), 0);
        std::map<std::string, std::vector<nlohmann::json>> by_task;
        std::istringstream lines(read_all(dir.path() / "history.json"));
        for (std::string line; std::getline(lines, line);) {
            auto run = nlohmann::json::parse(line);
            by_task[run["task"].get<std::string>()].push_back(run);
        }
        return by_task;
    };
    auto sha256_on_disk = [&](const std::string& path) {
        // sha256sum prints 64 hex digits before the file name, so the first 64 characters are the
        // digest. The quotes matter because output names such as deal[20240102].csv hold brackets,
        // which the shell would read as a pattern.
        EXPECT_EQ(dir.run("sha256sum '" + path + "' > sum.txt"), 0);
        return read_all(dir.path() / "sum.txt").substr(0, 64);
    };
    auto runs = history();
    ASSERT_EQ(runs.size(), 3u);

    const auto& pb = runs["恒生成交"].at(0);
    EXPECT_EQ(pb["uuid"], "pb-1");
    EXPECT_EQ(pb["kind"], "PB");
    EXPECT_EQ(pb["outcome"], "ok") << pb.dump();
    // 19 is the length of a time like "2024-01-02 03:04:05". At such a fixed width, with the
    // largest unit first, comparing the strings below compares the times.
    EXPECT_EQ(pb["started"].get<std::string>().size(), 19u);
    EXPECT_LE(pb["started"].get<std::string>(), pb["ended"].get<std::string>());
    const std::string deal = dir.file("out/deal[" + today + "].csv");
    bool deal_seen = false;
    for (const auto& f : pb["files"]) {
        const std::string path = f["path"];
        // every file on record is the file on disk
        EXPECT_EQ(f["bytes"].get<std::int64_t>(), static_cast<std::int64_t>(std::filesystem::file_size(path))) << path;
        EXPECT_EQ(f["sha256"], sha256_on_disk(path)) << path;
        if (path == deal) {
            deal_seen = true;
            // Deals 1 and 2 have SCDM 1 and pass the filter, deal 3 does not, and the header line
            // is not counted.
            EXPECT_EQ(f["rows"], 2);
        }
    }
    EXPECT_TRUE(deal_seen) << pb.dump();

    const auto& failed = runs["缺输入"].at(0);
    EXPECT_EQ(failed["outcome"], "error");
    EXPECT_TRUE(failed["files"].empty());
    ASSERT_FALSE(failed["errors"].empty());
    // The recorded error has to name the missing folder, so that the history alone tells what went
    // wrong.
    EXPECT_NE(failed["errors"].dump().find("nowhere"), std::string::npos) << failed.dump();

    const auto& masked = runs["混淆"].at(0);
    EXPECT_EQ(masked["outcome"], "ok") << masked.dump();
    ASSERT_EQ(masked["files"].size(), 1u);
    EXPECT_EQ(masked["files"][0]["path"], dir.file("out/报告脱敏_1.csv"));
    EXPECT_EQ(masked["files"][0]["sha256"], sha256_on_disk(dir.file("out/报告脱敏_1.csv")));

    // a second run adds one run per task
    ASSERT_EQ(run_to_end(dir).status, 0);
    runs = history();
    for (const char* task : {"恒生成交", "缺输入", "混淆"}) EXPECT_EQ(runs[task].size(), 2u) << task;

    // the table for people, of one task
    ASSERT_EQ(dir.run("'" + tavrin_exe() + "' --history 缺输入 > table.txt"), 0);
    // With a task name after --history the output is a table limited to that task, so 混淆, which
    // also has runs on record, must not appear.
    const std::string table = read_all(dir.path() / "table.txt");
    EXPECT_NE(table.find("缺输入（PB任务）"), std::string::npos) << table;
    EXPECT_NE(table.find("错误"), std::string::npos) << table;
    EXPECT_EQ(table.find("混淆"), std::string::npos) << table;

    // the workers' lines are in the file log, as in window mode
    std::string file_log;
    // Joins every .log file in the folder, so the check does not depend on how the files are named
    // or in which order they are listed.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "logs"))
        if (e.path().extension() == ".log") file_log += read_all(e.path());
    EXPECT_NE(file_log.find("[恒生成交]"), std::string::npos) << file_log;
}
