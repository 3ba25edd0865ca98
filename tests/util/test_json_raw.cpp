// Records read with their values as written.
#include <gtest/gtest.h>

#include "util/json_raw.h"

using namespace tavrin;

TEST(JsonRaw, RecordsKeepTheirValuesAsWritten)
{
    // The path leads through data to list, where the 7 is no object and gives no record, so one
    // remains.
    const auto records = raw_records(
        R"({"x":[1],"data":{"list":[{"a":1.50,"b":"\u65e5\ud83d\ude00\n","c":null,"d":true,"e":{"f":[1, 2]}},7]}})",
        {"data", "list"});
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    const auto& r = records->front();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].second.text, "1.50");
    EXPECT_EQ(r[1].second.text, "日😀\n");
    EXPECT_TRUE(r[1].second.is_string);
    EXPECT_TRUE(r[2].second.is_null);
    EXPECT_EQ(r[2].second.text, "");
    EXPECT_EQ(r[3].second.text, "true");
    EXPECT_EQ(r[4].second.text, R"({"f":[1, 2]})");
    // A path that leads nowhere gives an empty result, while malformed text throws.
    EXPECT_FALSE(raw_records(R"({"data":{}})", {"data", "list"}));
    EXPECT_EQ(raw_member(R"({"data":{"token":"t-1"}})", {"data", "token"})->text, "t-1");
}

TEST(JsonRaw, TextThatIsNotJsonIsRefused)
{
    for (const std::string& bad :
         std::vector<std::string>{"{\"a\":-}", "{\"a\":1e}", "{\"a\":01}", "{\"a\":1.2.3}", "{\"a\":1-2}",
                                  "{\"a\":\"x}", "{\"a\":\"\\ud800\"}", "{\"a\":1} extra", std::string(100000, '[')})
        EXPECT_THROW(raw_records(bad, {"a"}), std::exception) << bad.substr(0, 20);
    // deep but within the limit
    std::string deep = "{\"a\":[{\"b\":" + std::string(400, '[') + std::string(400, ']') + "}]}";
    // The nesting is 403 levels: the outer object, its array, the record and 400 arrays.
    EXPECT_EQ(raw_records(deep, {"a"})->size(), 1u);
}
