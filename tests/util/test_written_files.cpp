#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/csv_writer.h"
#include "util/fs.h"
#include "util/written_files.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

struct CountCase {
    std::vector<std::string> pieces;
    std::int64_t records;
};

// What the process's listener was told, for the length of a test.
struct Told {
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> files;
    Told()
    {
        set_written_file_listener(
            [this](const std::string& p, std::optional<std::int64_t> rows) { files.emplace_back(p, rows); });
    }
    ~Told() { set_written_file_listener({}); }
};

}  // namespace

TEST(CsvRecordCounter, CountsLineEndsOutsideQuotesAcrossPieces)
{
    const std::vector<CountCase> cases = {
        {{}, 0},
        {{"a,b\r\n"}, 1},
        {{"a,b\r\n1,2"}, 2},  // a last line without its end
        {{"a,b\r\n", "1,\"x\r\ny\"\r\n", "2,3\r\n"}, 3},  // a line end inside quotes
        {{"a\r\n1,\"x", "\r\n", "y\"\r\n"}, 2},  // quotes open across pieces
        {{"a\r\n1,\"say \"\"hi\"\"\"\r\n"}, 2},  // doubled quotes
        {{"a\r\n", "", "b\r\n"}, 2},
    };
    for (const auto& c : cases) {
        CsvRecordCounter counter;
        for (const auto& p : c.pieces) counter.feed(p);
        EXPECT_EQ(counter.records(), c.records) << ::testing::PrintToString(c.pieces);
    }
}

TEST(WrittenFiles, ACommittedCsvIsToldWithItsRowsAndAStateFileIsNot)
{
    tavrin::test::TempDir dir;
    Told told;
    {
        CsvFileWriter w(dir.file("out.csv"));
        w.write_row(std::vector<std::string>{"代码", "名称"});
        w.write_row(std::vector<std::string>{"1", "a"});
        const size_t mark = w.bytes_written();
        w.write_row(std::vector<std::string>{"2", "b\nc"});
        w.write_raw(std::string(csv_write_block, 'x') + "\r\n");  // goes out to the file at once
        w.truncate_to(mark);  // taken back: the rows are counted again from the file
        w.write_row(std::vector<std::string>{"3", "d"});
        EXPECT_TRUE(told.files.empty());  // not before it is committed
        w.commit();
        EXPECT_EQ(w.data_rows(), 2);
    }
    write_file_atomic(dir.file("record.txt"), "kept for the next run", WrittenAs::RunState);
    write_file_atomic(dir.file("copy.xlsx"), "bytes");
    ASSERT_EQ(told.files.size(), 2u);
    EXPECT_EQ(told.files[0].first, dir.file("out.csv"));
    EXPECT_EQ(told.files[0].second, std::optional<std::int64_t>(2));
    EXPECT_EQ(told.files[1].first, dir.file("copy.xlsx"));
    EXPECT_EQ(told.files[1].second, std::nullopt);
}
