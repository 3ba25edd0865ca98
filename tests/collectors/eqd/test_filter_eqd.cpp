// The EQD collector against the stand-in service over HTTPS with a test CA: login and
// headers, request bodies, paging, the status paths, titling, contract-id keys, the files.
#include <gtest/gtest.h>

#include <filesystem>

#include "collectors/eqd/eqd_kind.h"
#include "collectors/eqd/eqd_standin.h"
#include "collectors/eqd/filter_eqd.h"
#include "model/crypt.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/fs.h"

using namespace tavrin;
using namespace tavrin::test;
namespace fs = std::filesystem;

namespace {

// A program root with the shipped configuration and the test CA trusted.
struct Root {
    TempDir dir{true};
    Root()
    {
        // The real configuration files are copied in, so the column titles and translated values
        // expected by the tests depend on them; a change to those files can break the tests.
        const std::string shipped = std::string(TAVRIN_TEST_SOURCE_DIR) + "/../config/eqd/";
        for (const char* name : {"eqd_resp_msg_format.json", "eqd_data_dict.json"})
            dir.write(std::string("config/eqd/") + name, read_all(shipped + name));
        dir.write("config/SYS.INI", "[SYS]\nCA_FILE = " + test_certificates().ca() + "\n");
        fs::create_directories(dir.path() / "out");
    }
    // Decodes the written file from the system charset, so that it can be compared with the UTF-8
    // literals of the tests. Where a test only asks whether the text "older" is still there, it
    // reads the raw bytes instead.
    std::string output(const std::string& relative) const
    {
        return decode_text(read_all(dir.path() / "out" / fs_path(relative)), system_charset(), true);
    }
};

// Both queries are switched on; tests that need only deals set hold to false afterwards. The
// password is encrypted because the client holds it in that form, and a different one can be
// passed in to make the login fail.
std::shared_ptr<FilterEQD> make_filter(const Root& root, const EqdStandIn& service,
                                       const std::string& password = "Eqd-pass-1")
{
    auto filter = std::make_shared<FilterEQD>();
    filter->name = "EQD查询";
    filter->output_path = root.dir.file("out");
    filter->real_deal = filter->hold = true;
    auto client = std::make_shared<EQDClient>();
    client->url = service.url();
    client->user_name = "eqd.user";
    client->password = Crypt::encrypt(password);
    client->limit_period = 0;
    client->timeout = 10;
    filter->client = client;
    return filter;
}

std::string contract(const std::string& id, const std::string& customer)
{
    return nlohmann::json({{"CONTRACT_ID", id}, {"CUST_NAME", customer}}).dump();
}

// Written as text instead of through the JSON library so that 10.50 keeps its trailing zero; the
// tests expect exactly that spelling in the CSV. FEE is null to cover an empty cell, and IS_T0
// covers a boolean.
std::string deal(int n, const std::string& side = "B")
{
    return R"({"DEAL_ID":"D)" + std::to_string(n) + R"(","TRADE_TYPE":")" + side +
           R"(","MARKET_TYPE":1,"DEAL_PRICE":10.50,"DEAL_QTY":100,"FEE":null,"IS_T0":true})";
}

// Looks through the captured records whatever their level. The MD5 of the password counts as a
// secret too, because that digest is what the login request carries in user_pwd.
void expect_no_secret(const LogCapture& logs)
{
    for (const auto& r : logs.records())
        for (const std::string& secret : std::vector<std::string>{
                 "Eqd-pass-1", "tok-1", "tok-2",
                 QCryptographicHash::hash("Eqd-pass-1", QCryptographicHash::Md5).toHex().toStdString()})
            EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
}

}  // namespace

TEST(FilterEQD, ContractsOfOneKeyShareAFileAndPagesFollowUntilAShortOne)
{
    Root root;
    EqdStandIn service;
    // The first two ids differ in number, date and suffix but give the same customer, currency and
    // type, so both go to 张三_HKD_ABC. Seven entries are listed, while the log line expected below
    // counts 6.
    service.contracts = {contract("ABCSWAP12DEF20200101-HK_1", "张三"),
                         contract("ABCSWAP7DEF20200102-HK", "张三"),
                         contract("123456--USD--TR", "李四"),
                         contract("XYZ中", "王五"),
                         contract("", "空"),
                         "{}",
                         R"({"CONTRACT_ID":"abcswap3def20200103","CUST_NAME":"赵六","EXTRA":"x"})"};
    // Exactly one full page of 256. A full page can't show that it was the last, so the collector
    // has to ask for page 2; with 255 deals one request would do.
    for (int i = 0; i < 256; ++i) service.deals["ABCSWAP12DEF20200101-HK_1"].push_back(deal(i));
    // The last record lacks most fields and brings an unknown one: missing values must become
    // empty cells, and NEW_FIELD a further column under its own name.
    service.deals["ABCSWAP7DEF20200102-HK"] = {deal(900, "S"), "{}", R"({"DEAL_ID":"D901","NEW_FIELD":"n"})"};
    service.deals["XYZ中"] = {deal(950)};
    service.positions["ABCSWAP12DEF20200101-HK_1"] = {
        R"({"SECURITY_CODE":"00700","LONG_SHORT":"L","CURRENT_QTY":2.50})"};
    // This contract has no deals in the service, so the file must survive the run unchanged.
    root.dir.write("out/当日成交/李四_USD_收益互换-当日成交.csv", "older");
    auto filter = make_filter(root, service);
    LogCapture logs;
    filter->run({});

    const std::string deals = root.output("当日成交/张三_HKD_ABC-当日成交.csv");
    EXPECT_EQ(deals.substr(0, deals.find("\r\n")), "成交编号,买卖方向,交易市场,成交价格,成交数量,费用,IS_T0,NEW_FIELD");
    EXPECT_NE(deals.find("\r\nD0,买入,1,10.50,100,,true,\r\n"), std::string::npos);
    // the second contract's records follow the first's; the empty record is dropped
    EXPECT_NE(deals.find("D255,买入,1,10.50,100,,true,\r\nD900,卖出,1,10.50,100,,true,\r\nD901,,,,,,,n\r\n"),
              std::string::npos);
    // One header line, 256 deals of the first contract and two of the second, 259 line ends in
    // all; the empty record adds none.
    EXPECT_EQ(std::count(deals.begin(), deals.end(), '\n'), 1 + 256 + 2);
    EXPECT_EQ(root.output("当前持仓导入/张三_HKD_ABC-当前持仓导入.csv"),
              "证券代码,多空方向,持仓数量\r\n00700,多头,2.50\r\n");
    // The id XYZ中 fits no pattern, so the currency falls back to CNY and the type is empty, which
    // leaves the underscore at the end of the key.
    EXPECT_EQ(root.output("当日成交/王五_CNY_-当日成交.csv").rfind("成交编号,", 0), 0u);
    EXPECT_EQ(read_all(root.dir.path() / "out/当日成交/李四_USD_收益互换-当日成交.csv"),
              "older");  // no records: untouched
    // A contract without records doesn't create a file either.
    EXPECT_FALSE(fs::exists(root.dir.path() / "out/当日成交/赵六_CNY_abc-当日成交.csv"));

    const auto requests = service.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/gw/public/login");
    // The password travels only in the login request, as an MD5 hex digest; the later requests are
    // checked to carry the token and an empty user_pwd.
    EXPECT_EQ(requests[0].header("user_pwd"),
              QCryptographicHash::hash("Eqd-pass-1", QCryptographicHash::Md5).toHex().toStdString());
    EXPECT_EQ(requests[0].header("authorization"), "");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[1].path, "/gw/eqd/public/get_contract_list");
    // Starts at index 1 to leave out the login, which has its own expectations above.
    for (const auto& r : std::vector<HttpRequest>(requests.begin() + 1, requests.end())) {
        EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
        EXPECT_EQ(r.header("user_pwd"), "");
        EXPECT_EQ(r.header("user_id"), "eqd.user");
        EXPECT_EQ(r.header("sys_id"), "C");
        EXPECT_EQ(r.header("station"), "Quellmark test");
        EXPECT_EQ(r.header("content-type"), "application/json; charset=UTF-8");
    }
    EXPECT_EQ(requests[2].body,
              R"({"CONTRACT_ID":"ABCSWAP12DEF20200101-HK_1","CONNECT_FLAG":0,"MARKET_TYPE":"","ASSET_TYPE":"",)"
              R"("SECURITY_CODE":"","TRADE_TYPE":"","ORDER_ID":"","Page_Size":256,"Page_Ndx":1})");
    // The tail "Page_Ndx":2} is 13 characters long, so this compares just the page number and the
    // closing brace.
    EXPECT_EQ(requests[3].body.substr(requests[3].body.size() - 13), R"("Page_Ndx":2})");  // 256 records: one more page
    // Request 4 shows the order of the run: login, contract list, two deal pages of the first
    // contract, then the positions of that same contract before the next one is begun.
    EXPECT_EQ(requests[4].body,
              R"({"CONTRACT_ID":"ABCSWAP12DEF20200101-HK_1","MARKET_TYPE":"","ASSET_TYPE":"","SECURITY_CODE":"",)"
              R"("LONG_SHORT":"","CONNECT_FLAG":"","Page_Size":256,"Page_Ndx":1})");
    // Non-ASCII ids must be sent as JSON escapes; 中 is U+4E2D. The search covers every request
    // because its place in the sequence doesn't matter.
    bool escaped = false;
    for (const auto& r : requests) escaped |= r.body.find(R"("CONTRACT_ID":"XYZ\u4e2d")") != std::string::npos;
    EXPECT_TRUE(escaped) << requests.back().body;
    EXPECT_EQ(service.connections(), 1);  // the run's requests share one connection
    for (const char* line : {"EQD任务开始：EQD查询", "login success.", "取得合约数:6", "处理合约：123456--USD--TR",
                             "EQD任务结束：EQD查询"})
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, line)) << line;
    expect_no_secret(logs);
}

TEST(FilterEQD, AServiceThatNeverEndsItsPagesIsStoppedAtThePageLimitAndItsFileKept)
{
    Root root;
    root.dir.write("config/SYS.INI", "[SYS]\nCA_FILE = " + test_certificates().ca() + "\nMAX_PAGES = 3\n");
    EqdStandIn service;
    service.contracts = {contract("ABCSWAP1DEF20200101", "甲"), contract("ABCSWAP1DEF20200102", "乙")};
    // Five full pages, more than the three allowed, so the limit is reached before a short page
    // can end the paging.
    for (int i = 0; i < 256 * 5; ++i) service.deals["ABCSWAP1DEF20200101"].push_back(deal(i));
    service.deals["ABCSWAP1DEF20200102"] = {deal(1)};
    // An incomplete result may not replace this file, since a reader couldn't tell that records
    // were missing.
    root.dir.write("out/当日成交/甲_CNY_ABC-当日成交.csv", "older");
    auto filter = make_filter(root, service);
    filter->hold = false;
    LogCapture logs;
    filter->run({});
    EXPECT_TRUE(
        logs.contains(log4cplus::ERROR_LOG_LEVEL, "/eqd/public/get_deal_list 超过3页，停止分页，本次查询不完整"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "查询未全部成功，不写入：甲_CNY_ABC-当日成交.csv"));
    EXPECT_EQ(read_all(root.dir.path() / "out/当日成交/甲_CNY_ABC-当日成交.csv"), "older");
    EXPECT_TRUE(fs::exists(root.dir.path() / "out/当日成交/乙_CNY_ABC-当日成交.csv"));  // the others go on
    size_t pages = 0;
    for (const auto& r : service.requests()) pages += r.path == "/gw/eqd/public/get_deal_list";
    EXPECT_EQ(pages, 4u + 1u);  // three pages and the one past the limit, then 乙's one
}

TEST(FilterEQD, AnAnswerThatIsNotValidTextOrHoldsAControlCharacterFailsAndItsFileIsKept)
{
    struct Case {
        const char* what;
        std::string content_type, deal, error;
    };
    const std::vector<Case> cases = {
        {"GBK bytes declared as nothing", "application/json",
         encode_text(R"({"DEAL_ID":"成交","TRADE_TYPE":"B"})", "GBK", true),
         "/eqd/public/get_deal_list 应答不是有效的UTF-8文本"},
        {"a NUL in a value", "application/json", R"({"DEAL_ID":"D\u0000","TRADE_TYPE":"B"})",
         "/eqd/public/get_deal_list 应答的字段[DEAL_ID]含有控制字符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Root root;
        EqdStandIn service;
        // The contract list is in valid UTF-8 in both cases, so the run gets past it and only the
        // deals query fails.
        service.contracts = {contract("ABCSWAP1DEF20200101", "甲")};
        service.deals["ABCSWAP1DEF20200101"] = {c.deal};
        service.content_type = c.content_type;
        root.dir.write("out/当日成交/甲_CNY_ABC-当日成交.csv", "older");
        auto filter = make_filter(root, service);
        filter->hold = false;
        LogCapture logs;
        filter->run({});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, c.error)) << c.error;
        EXPECT_EQ(read_all(root.dir.path() / "out/当日成交/甲_CNY_ABC-当日成交.csv"), "older");
    }
    // declared, another charset is read in it (every list of the service comes in it)
    Root root;
    EqdStandIn service;
    service.contracts = {encode_text(contract("ABCSWAP1DEF20200101", "甲"), "GBK", true)};
    service.deals["ABCSWAP1DEF20200101"] = {encode_text(R"({"DEAL_ID":"成交","TRADE_TYPE":"B"})", "GBK", true)};
    service.content_type = "application/json;charset=gbk";
    auto filter = make_filter(root, service);
    filter->hold = false;
    filter->run({});
    EXPECT_NE(root.output("当日成交/甲_CNY_ABC-当日成交.csv").find("成交"), std::string::npos);
}

TEST(FilterEQD, ContractIdsParseByTheirPatternsWhateverTheCase)
{
    TempDir dir(true);
    // A small dictionary of its own makes the mapping plain: XYZ becomes USD and AB becomes 互换,
    // while codes that aren't listed, such as QQQ and CD, are passed through as they stand.
    dir.write("config/eqd/eqd_data_dict.json",
              R"({"CONTRACT_TYPE_CURRENCY": {"XYZ": "USD"}, "CONTRACT_TYPE_MAP": {"AB": "互换"}})");
    FilterEQD filter;
    using P = std::pair<std::string, std::string>;
    // Each expected pair is currency, then type. ABCSWAP12DEF20200101-XYZ_1 gives type ABC from
    // the letters before SWAP and USD by looking up XYZ; the 12, the date and the _1 are ignored.
    // Without a suffix the currency is CNY, and an id that fits no pattern gives CNY with an empty
    // type. The date must have exactly eight digits: seven and nine both fail.
    for (const auto& [id, expected] :
         std::vector<std::pair<std::string, P>>{{"ABCSWAP12DEF20200101-XYZ_1", {"USD", "ABC"}},
                                                {"abcswap12def20200101-XYZ", {"USD", "abc"}},
                                                {"ABCSWAP12DEF20200101-QQQ_9", {"QQQ", "ABC"}},
                                                {"AbcSwap1Def20200101", {"CNY", "Abc"}},
                                                {"ABCSWAP12DEF2020010", {"CNY", ""}},
                                                {"123456--USD--AB", {"USD", "互换"}},
                                                {"123456--HKD--CD", {"HKD", "CD"}},
                                                {"anything", {"CNY", ""}},
                                                // the fewest letters before SWAP that let the rest match
                                                {"ABSWAPSWAP1DEF20200101", {"CNY", "ABSWAP"}},
                                                {"ABCSWAP12DEF202001011", {"CNY", ""}},
                                                {"ABCSWAPDEF20200101", {"CNY", ""}},
                                                {"123456--US1--AB", {"CNY", ""}},
                                                {"123456--USD--", {"CNY", ""}},
                                                {"12345--USD--AB", {"CNY", ""}}})
        EXPECT_EQ(filter.parse_contract_id(id), expected) << id;
    // ids far longer than any service gives are read in one pass, never by recursion
    const std::string letters(200000, 'Q');
    EXPECT_EQ(filter.parse_contract_id(letters), P("CNY", ""));
    // The long part after the underscore must be read without changing the result, and the letters
    // before SWAP come back whole.
    EXPECT_EQ(filter.parse_contract_id(letters + "SWAP1DEF20200101-XYZ_" + letters), P("USD", letters));
    // The digits run to the end with no DEF after them, so the mismatch shows only at the last
    // character.
    EXPECT_EQ(filter.parse_contract_id("ASWAP" + std::string(200000, '7')), P("CNY", ""));
    EXPECT_EQ(filter.parse_contract_id("123456--" + letters + "--" + letters), P(letters, letters));
}

TEST(FilterEQD, StatusesLogInAgainWaitOrGiveNoRecords)
{
    struct Case {
        const char* name;
        // Status codes handed out one per request to that path, which is given without the /gw
        // prefix. Once they are used up the service answers normally, which is how a single 401 or
        // 403 still ends with both deals in the file.
        std::map<std::string, std::deque<int>> forced;
        size_t deal_rows;  // lines of the deals file besides the header (0: no file)
        std::vector<std::string> errors;
    } cases[] = {
        {"expired token", {{"/eqd/public/get_deal_list", {401}}}, 2, {"未登陆或登陆过期！"}},
        {"refused right after a new login",
         {{"/eqd/public/get_deal_list", {401, 401}}},
         0,
         {"未登陆或登陆过期！", "用户名[eqd.user]或密码错误！"}},
        {"forbidden once", {{"/eqd/public/get_deal_list", {403}}}, 2, {}},
        {"forbidden five times",
         {{"/eqd/public/get_deal_list", {403, 403, 403, 403, 403}}},
         0,
         {"请求被拒绝(403)5次，放弃：/eqd/public/get_deal_list"}},
        {"server error",
         {{"/eqd/public/get_deal_list", {500}}},
         0,
         {"请求错误：status_code: 500, reason: Internal Server Error",
          "查询未全部成功，不写入：甲_CNY_ABC-当日成交.csv"}},
        {"a service that ignores the page number",
         {},
         0,
         {"/eqd/public/get_deal_list 第2页与上一页相同，服务未按页码分页"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        EqdStandIn service;
        service.contracts = {contract("ABCSWAP1DEF20200101", "甲")};
        service.deals["ABCSWAP1DEF20200101"] = {deal(1), deal(2)};
        if (std::string(c.name) == "a service that ignores the page number") {
            service.ignore_pages = true;
            // Fills the list to exactly 256 deals. Only a full page makes the collector ask for
            // page 2, where it can notice the repeated answer; with two deals it would stop after
            // the first page.
            for (int i = 3; i <= 256; ++i) service.deals["ABCSWAP1DEF20200101"].push_back(deal(i));
        }
        service.forced = c.forced;
        auto filter = make_filter(root, service);
        filter->hold = false;
        const fs::path file = root.dir.path() / "out/当日成交/甲_CNY_ABC-当日成交.csv";
        // Written before each run, so that a replaced file and a kept one can be told apart.
        root.dir.write("out/当日成交/甲_CNY_ABC-当日成交.csv", "older");
        LogCapture logs;
        filter->run({});
        if (c.deal_rows == 0) {
            EXPECT_EQ(read_all(file), "older");  // a failed query keeps the older file
        } else {
            const std::string text = root.output("当日成交/甲_CNY_ABC-当日成交.csv");
            EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), 1 + c.deal_rows);
        }
        for (const auto& line : c.errors) EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, line)) << line;
        // A failed query doesn't end the run, so the closing line is expected in every case,
        // unlike after a failed login.
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "EQD任务结束：EQD查询"));
        expect_no_secret(logs);
    }
}

TEST(FilterEQD, ALoginThatFailsEndsTheRunWithItsReason)
{
    struct Case {
        const char* name;
        std::string certificate;
        std::string password;
        std::string url_override;
        long long timeout;
        std::chrono::milliseconds delay;
        std::string error;
    } cases[] = {
        {"wrong password", "right", "wrong-pass", "", 10, {}, "用户名[eqd.user]或密码错误！"},
        {"untrusted certificate", "wrong", "Eqd-pass-1", "", 10, {}, "连接失败，请确认vpn及服务器地址是否正确!"},
        {"nobody listening",
         "right",
         "Eqd-pass-1",
         "https://127.0.0.1:1/gw",
         10,
         {},
         "连接失败，请确认vpn及服务器地址是否正确!"},
        {"slow service", "right", "Eqd-pass-1", "", 1, std::chrono::milliseconds(2500),
         "连接超时，请确认vpn及服务器地址是否正确!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        EqdStandIn service(c.certificate);
        service.delay = c.delay;
        auto filter = make_filter(root, service, c.password);
        // make_filter always puts an EQDClient here, so the cast holds; being a reference, it
        // changes the very client that run() uses.
        auto& client = static_cast<EQDClient&>(*filter->client);
        client.timeout = c.timeout;
        if (!c.url_override.empty()) client.url = c.url_override;
        LogCapture logs;
        filter->run({});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, c.error));
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "登陆失败！"));
        // The closing line must be missing: without a login the run stops before any query. No
        // token may be left behind either.
        EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "EQD任务结束：EQD查询"));
        EXPECT_TRUE(client.authorization.empty());
    }
}

TEST(FilterEQD, NamesFromTheServiceStayInTheirFolderAndAFileThatCannotBeWrittenLetsTheOthersGo)
{
    Root root;
    EqdStandIn service;
    // Every dot, slash and colon of the name becomes an underscore: the six characters ../../ give
    // six of them, then x_y_z, so the result is one plain file name inside the folder.
    service.contracts = {contract("ABCSWAP1DEF20200101", "../../x/y:z"), contract("ABCSWAP2DEF20200101", "乙")};
    service.deals["ABCSWAP1DEF20200101"] = {deal(1)};
    service.deals["ABCSWAP2DEF20200101"] = {deal(2)};
    // A deal record serves as a position here because only the existence of the file is checked.
    service.positions["ABCSWAP2DEF20200101"] = {deal(3)};
    // a folder where the deals file of 乙 would go: that file cannot be written
    fs::create_directories(root.dir.path() / "out/当日成交/乙_CNY_ABC-当日成交.csv");
    auto filter = make_filter(root, service);
    LogCapture logs;
    filter->run({});
    EXPECT_TRUE(fs::exists(root.dir.path() / "out/当日成交/______x_y_z_CNY_ABC-当日成交.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL,
                              "文件名中的字符不能用于文件名，已替换：../../x/y:z_CNY_ABC -> ______x_y_z_CNY_ABC"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "写入文件失败，请确认文件是否被占用：" +
                                                              root.dir.file("out/当日成交/乙_CNY_ABC-当日成交.csv")));
    // The positions of 乙 must be written although the deals file of the same contract failed.
    EXPECT_TRUE(fs::exists(root.dir.path() / "out/当前持仓导入/乙_CNY_ABC-当前持仓导入.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "EQD任务结束：EQD查询"));
    // Had the slashes of the name been kept, a folder x would have been created somewhere; no path
    // below the root may contain one.
    for (const auto& entry : fs::recursive_directory_iterator(root.dir.path()))
        EXPECT_EQ(path_text(entry.path()).find("/x/"), std::string::npos) << path_text(entry.path());
}
