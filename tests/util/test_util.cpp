/*
 * Exercises the helpers for matching file names, finding dates in text, walking folders, resolving
 * paths against the app root and loading symbols from modules. The folder tests build their files
 * in a TempDir and check the (folder, name) pairs that come back. The app root is shared by the
 * whole process, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/module.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::TempDir;

TEST(MatchKey, DismissKeyWinsOverKey)
{
    // Both lists hit this name, and the dismiss key decides. The next check drops the dismiss key
    // and the same name matches.
    EXPECT_FALSE(match_key("日报_草稿.xls", {"日报"}, {"草稿"}));
    EXPECT_TRUE(match_key("日报_草稿.xls", {"日报"}, {}));
    EXPECT_FALSE(match_key("日报.xls", {}, {}));  // no keys never match
    EXPECT_FALSE(match_key("Report.xls", {"report"}, {}));  // case-sensitive
    // One key out of several is enough: "x" is not in the name but "b" is, and the dismiss key "y"
    // is absent.
    EXPECT_TRUE(match_key("a_b.csv", {"x", "b"}, {"y"}));
}

struct DateCase {
    const char* text;
    const char* expected;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DateCase.
// Without it a failing case would be shown as raw bytes instead of its text.
void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.text << "\" -> \"" << c.expected << '"'; }

class MatchDate : public ::testing::TestWithParam<DateCase> {};

// "First" means the order of the patterns, not the position in the text. A hit comes back as eight
// digits with month and day padded, so 2021-3-5 gives 20210305; no hit gives an empty string.
TEST_P(MatchDate, FindsTheFirstPatternThatMatches) { EXPECT_EQ(match_date(GetParam().text), GetParam().expected); }

// Instances are named by index because gtest names must be unique and made of plain letters,
// digits and underscores, which these texts are not. A case inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Cases, MatchDate,
                         ::testing::Values(DateCase{"估值表_2021-3-5.xls", "20210305"},
                                           DateCase{"2021年12月1日", "20211201"}, DateCase{"20210305", "20210305"},
                                           DateCase{"report.xls", ""}, DateCase{"", ""},
                                           DateCase{"2021/3/5", "20210305"}, DateCase{"2021年3月12日", "20210312"},
                                           // a one-digit month before a two-digit day
                                           DateCase{"x2021-1-25-", "20210125"},
                                           // pattern 1 wins although pattern 2 matches earlier
                                           DateCase{"a 2021-01-02 b 2020年3月4日", "20200304"},
                                           // no range check
                                           DateCase{"20211399", "20211399"}),
                         [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

namespace {

// Keeps only the names and sorts them, so a comparison does not depend on the order in which the
// folder is listed.
std::vector<std::string> names_of(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.second);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Each file left out fails for its own reason: the "~$" prefix, the dismiss key, no key in the
// name, or lying in a subfolder while the last argument is false.
TEST(GetFileFromPath, SkipsLockFilesAndFoldersWithoutSubfolders)
{
    TempDir dir;
    dir.write("report_1.xlsx", "x");
    dir.write("~$report_1.xlsx", "lock");
    dir.write("report_draft.xlsx", "x");
    dir.write("other.txt", "x");
    dir.write("report_sub/report_2.xlsx", "x");

    auto files = get_file_from_path(dir.str(), {"report"}, {"draft"}, false);
    EXPECT_EQ(names_of(files), std::vector<std::string>{"report_1.xlsx"});
    // ASSERT rather than EXPECT, so that files[0] is not read from an empty vector.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, dir.str());
}

TEST(GetFileFromPath, WalksSubfoldersAfterTheirParent)
{
    TempDir dir;
    dir.write("a_report.csv", "x");
    dir.write("sub/b_report.csv", "x");
    dir.write("sub/~$b_report.csv", "x");
    dir.write("sub/deeper/c_report.csv", "x");

    auto files = get_file_from_path(dir.str(), {"report"}, {}, true);
    // The results are compared by index, since order is what is tested here. Each folder holds one
    // matching file, so listing order inside a folder cannot matter.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], std::make_pair(dir.str(), std::string("a_report.csv")));
    EXPECT_EQ(files[1], std::make_pair(dir.str() + "/sub", std::string("b_report.csv")));
    EXPECT_EQ(files[2], std::make_pair(dir.str() + "/sub/deeper", std::string("c_report.csv")));
}

TEST(AppRoot, RelativePathsAreAddressedFromTheRootAndOthersStayAsTheyAre)
{
    // Saved so that the last line can restore it for the tests that follow in this process. The
    // loop uses EXPECT, which does not return early, so a failed case still reaches the restore.
    const std::filesystem::path before = app_root();
    struct Case {
        const char* root;
        const char* given;
        const char* expected;
    } cases[] = {
        {"", "config/SYS.INI", "config/SYS.INI"},  // the program as it runs: the working directory
        {"", "/abs/out", "/abs/out"},
        {"/install", "config/SYS.INI", "/install/config/SYS.INI"},
        {"/install", "out/../in", "/install/out/../in"},
        {"/install", "/abs/out", "/abs/out"},
        {"/install", "", ""},
        {"/install", "甲/乙.csv", "/install/甲/乙.csv"},
    };
    for (const auto& c : cases) {
        set_app_root(c.root);
        // The path is joined without being normalised, so "out/../in" keeps its dots, and an empty
        // path stays empty instead of becoming the root.
        EXPECT_EQ(app_file(c.given), c.expected) << c.root << " + " << c.given;
    }
    set_app_root(before);
}

TEST(GetFileFromPath, ARelativeFolderIsTheRootsAndIsGivenBackResolved)
{
    // The relative "in" must resolve inside this folder, so the test needs the app root to point
    // here while dir lives.
    TempDir dir(true);
    dir.write("in/report_1.xlsx", "x");
    auto files = get_file_from_path("in", {"report"}, {}, false);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], std::make_pair(dir.file("in"), std::string("report_1.xlsx")));
}

// A folder that cannot be listed is silently an empty result here; input_files is the one that
// reports it.
TEST(GetFileFromPath, MissingOrEmptyFolderGivesNothing)
{
    EXPECT_TRUE(get_file_from_path("", {"a"}, {}, false).empty());
    EXPECT_TRUE(get_file_from_path("/no/such/folder", {"a"}, {}, true).empty());
}

TEST(InputFiles, AFolderThatIsNotThereIsAnErrorNamingIt)
{
    TempDir dir(true);
    dir.write("file.txt", "x");
    std::filesystem::create_directories(dir.path() / "empty");
    struct Case {
        std::string folder;
        std::string message;  // empty: no error
    } cases[] = {
        {"", ""},
        {"empty", ""},
        {"gone", "输入文件夹不存在：" + dir.file("gone")},
        {"file.txt", "输入路径不是文件夹：" + dir.file("file.txt")},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_TRUE(input_files(c.folder, {"a"}, {}, false).empty()) << c.folder;
            // Reached only when nothing was thrown, so a case that expects a message fails here.
            // In the handler, an unexpected error fails because its text differs from "".
            EXPECT_EQ(c.message, "") << c.folder;
        } catch (const InputFolderError& e) {
            EXPECT_EQ(e.what(), c.message) << c.folder;
        }
    }
}

TEST(GetFileFromPath, LinkedFoldersAreNotEntered)
{
    TempDir dir;
    dir.write("sub/a_report.csv", "x");
    // The link leads back to the top folder. If it were followed, a_report.csv would turn up again
    // below sub/loop/sub.
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "sub" / "loop");
    auto files = get_file_from_path(dir.str(), {"report"}, {}, true);
    EXPECT_EQ(names_of(files), std::vector<std::string>{"a_report.csv"});
}

TEST(Modules, AModuleBesideTheProgramGivesItsEntriesAndAMissingOneIsAnErrorNamingIt)
{
    EXPECT_NE(module_symbol(TAVRIN_ZIP_MODULE, "tavrin_zip_open"), nullptr);
    struct Case {
        const char* file;
        const char* symbol;
        const char* named;
    };
    // The two failures must name different things: the file when the module is missing, the entry
    // when the module loads but lacks it.
    for (const Case& c : {Case{"libtavrin-no-such-module.so", "tavrin_zip_open", "libtavrin-no-such-module.so"},
                          Case{TAVRIN_ZIP_MODULE, "tavrin_no_such_entry", "tavrin_no_such_entry"}}) {
        try {
            module_symbol(c.file, c.symbol);
            ADD_FAILURE() << c.file << " " << c.symbol;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}
