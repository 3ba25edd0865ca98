#include <gtest/gtest.h>

#include <filesystem>

#include "model/filter.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::set_access_age;
using tavrin::test::TempDir;

namespace fs = std::filesystem;

namespace {

constexpr long long day = 24 * 3600;

// A row that names an output folder, as the collectors' rows do.
class OutputRow : public Condition {
public:
    explicit OutputRow(std::string p = {}) : output_path(std::move(p)) {}
    std::string class_name() const override { return "OutputRow"; }
    const FieldTable& fields() const override
    {
        static const FieldTable t = Fields<OutputRow>().text("output_path", &OutputRow::output_path);
        return t;
    }
    std::string output_path;
};

// A filter that has an output folder of its own and may fail its run.
class OutputFilter : public Filter {
public:
    std::string class_name() const override { return "OutputFilter"; }
    const FieldTable& fields() const override
    {
        static const FieldTable t =
            Fields<OutputFilter>().inherit(Filter::field_table()).text("output_path", &OutputFilter::output_path);
        return t;
    }
    void run(const RunArgs&) override
    {
        ++runs;
        if (fail) throw Error("运行失败");
    }
    std::string output_path;
    bool fail = false;
    int runs = 0;
};

void write_sys_ini(const TempDir& dir, const std::string& days, const std::string& folder)
{
    dir.write("config/SYS.INI",
              "\xEF\xBB\xBF[SYS]\nFILE_OUT_DATE_DAY = " + days + "\nFILE_OUT_DATE_DIR = " + folder + "\n");
}

fs::path aged_file(const TempDir& dir, const std::string& relative, long long seconds_ago)
{
    fs::path p = dir.write(relative, "data");
    set_access_age(p, seconds_ago);
    return p;
}

}  // namespace

TEST(CleanUp, MovesFilesAccessedLongerAgoThanTheAgeIntoTheArchiveFolder)
{
    TempDir dir(true);
    write_sys_ini(dir, "30", "outdated");
    aged_file(dir, "out/old.csv", 31 * day);
    aged_file(dir, "out/recent.csv", 29 * day);
    aged_file(dir, "out/sub/old_in_sub.csv", 31 * day);  // subfolders are not entered
    aged_file(dir, "own/old.csv", 40 * day);
    aged_file(dir, "out/outdated/old.csv", 1);  // a file of that name is replaced

    OutputFilter filter;
    filter.output_path = "own";
    filter.filter_conditions = {std::make_shared<OutputRow>("out")};
    LogCapture logs;
    filter.execute({});

    EXPECT_EQ(filter.runs, 1);
    EXPECT_TRUE(fs::exists(dir.path() / "out/outdated/old.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "out/old.csv"));
    EXPECT_TRUE(fs::exists(dir.path() / "out/recent.csv"));
    EXPECT_TRUE(fs::exists(dir.path() / "out/sub/old_in_sub.csv"));
    EXPECT_TRUE(fs::exists(dir.path() / "own/outdated/old.csv"));
    auto info = logs.messages(log4cplus::INFO_LOG_LEVEL);
    ASSERT_EQ(info.size(), 6u);
    EXPECT_EQ(info[0], "开始归档过时文件！");
    EXPECT_EQ(info[1], "开始归档文件夹从[own]到[own/outdated]，归档[30]天前的文件！");
    EXPECT_EQ(info[4], "完成归档文件夹从[out]到[out/outdated]，归档[30]天前的文件！");
    EXPECT_EQ(info[5], "完成归档过时文件！");
}

TEST(CleanUp, AgeBoundaryIsStrict)
{
    TempDir dir(true);
    aged_file(dir, "out/seven_days_and_a_second.csv", 7 * day + 1);
    aged_file(dir, "out/six_days.csv", 6 * day);
    file_out_of_date((dir.path() / "out").string(), 7, "");
    EXPECT_TRUE(fs::exists(dir.path() / "out/outdated/seven_days_and_a_second.csv"));
    EXPECT_TRUE(fs::exists(dir.path() / "out/six_days.csv"));
}

TEST(CleanUp, AbsoluteArchiveFolderIsUsedAsItIs)
{
    TempDir dir(true);
    TempDir archive_root;
    std::string archive = (archive_root.path() / "archive").string();
    aged_file(dir, "out/old.csv", 10 * day);
    file_out_of_date("out", 5, archive);
    EXPECT_TRUE(fs::exists(fs::path(archive) / "old.csv"));
}

TEST(CleanUp, AgeZeroArchivesNothing)
{
    TempDir dir(true);
    write_sys_ini(dir, "0", "outdated");
    aged_file(dir, "out/old.csv", 400 * day);
    OutputFilter filter;
    filter.filter_conditions = {std::make_shared<OutputRow>("out")};
    LogCapture logs;
    filter.execute({});
    EXPECT_TRUE(fs::exists(dir.path() / "out/old.csv"));
    EXPECT_EQ(logs.messages(log4cplus::DEBUG_LOG_LEVEL), std::vector<std::string>{"不需要归档文件"});
    EXPECT_TRUE(logs.messages(log4cplus::INFO_LOG_LEVEL).empty());

    LogCapture direct;
    file_out_of_date("out", 0, "outdated");
    EXPECT_EQ(direct.messages(log4cplus::DEBUG_LOG_LEVEL),
              std::vector<std::string>{"请检查归档路径[out]和归档日期[0]"});
    EXPECT_TRUE(fs::exists(dir.path() / "out/old.csv"));
}

TEST(CleanUp, MissingFolderStopsTheArchivingAfterTheEarlierRows)
{
    TempDir dir(true);
    write_sys_ini(dir, "1", "outdated");
    aged_file(dir, "first/old.csv", 3 * day);
    aged_file(dir, "third/old.csv", 3 * day);
    OutputFilter filter;
    filter.filter_conditions = {std::make_shared<OutputRow>("first"), std::make_shared<OutputRow>("missing"),
                                std::make_shared<OutputRow>("third")};
    LogCapture logs;
    filter.execute({});
    EXPECT_TRUE(fs::exists(dir.path() / "first/outdated/old.csv"));
    EXPECT_TRUE(fs::exists(dir.path() / "third/old.csv"));
    auto debug = logs.messages(log4cplus::DEBUG_LOG_LEVEL);
    ASSERT_GE(debug.size(), 2u);
    EXPECT_EQ(debug[debug.size() - 2], "归档过时文件失败！");
    EXPECT_EQ(debug.back().rfind("Exception: ", 0), 0u);
    EXPECT_EQ(logs.count("完成归档过时文件！"), 0u);
}

TEST(CleanUp, SettingsProblemsAreLoggedAtDebugLevelOnly)
{
    for (std::string ini : {std::string(), std::string("[SYS]\nFILE_OUT_DATE_DIR = x\n"),
                            std::string("[SYS]\nFILE_OUT_DATE_DAY = thirty\nFILE_OUT_DATE_DIR = x\n")}) {
        TempDir dir(true);
        if (!ini.empty()) dir.write("config/SYS.INI", ini);
        OutputFilter filter;
        LogCapture logs;
        EXPECT_NO_THROW(filter.execute({}));
        EXPECT_EQ(logs.messages(log4cplus::DEBUG_LOG_LEVEL).front(), "归档过时文件失败！") << ini;
        EXPECT_TRUE(logs.messages(log4cplus::ERROR_LOG_LEVEL).empty());
    }
}

TEST(CleanUp, ReadsTheSettingsAfreshForEveryRun)
{
    TempDir dir(true);
    write_sys_ini(dir, "0", "outdated");
    aged_file(dir, "out/old.csv", 10 * day);
    OutputFilter filter;
    filter.filter_conditions = {std::make_shared<OutputRow>("out")};
    filter.execute({});
    EXPECT_TRUE(fs::exists(dir.path() / "out/old.csv"));
    write_sys_ini(dir, "5", "outdated");
    filter.execute({});
    EXPECT_TRUE(fs::exists(dir.path() / "out/outdated/old.csv"));
}

TEST(CleanUp, AFailedRunSkipsTheArchiving)
{
    TempDir dir(true);
    write_sys_ini(dir, "1", "outdated");
    aged_file(dir, "out/old.csv", 3 * day);
    OutputFilter filter;
    filter.fail = true;
    filter.filter_conditions = {std::make_shared<OutputRow>("out")};
    EXPECT_THROW(filter.execute({}), Error);
    EXPECT_TRUE(fs::exists(dir.path() / "out/old.csv"));
}

TEST(FilterBase, SelfCheckPassesAndRunDoesNothing)
{
    Filter f;
    EXPECT_TRUE(f.self_check());
    EXPECT_NO_THROW(f.run({}));
}

TEST(CleanUp, HugeAgesMoveNothingAndNegativeAgesAreRefused)
{
    TempDir dir(true);
    aged_file(dir, "out/old.csv", 400 * day);
    file_out_of_date("out", 999999999, "outdated");
    EXPECT_TRUE(fs::exists(dir.path() / "out/old.csv"));
    EXPECT_THROW(file_out_of_date("out", -1, "outdated"), Error);
    EXPECT_TRUE(fs::exists(dir.path() / "out/old.csv"));
}
