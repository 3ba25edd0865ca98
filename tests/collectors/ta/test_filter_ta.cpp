// The TA collector against the stand-in custodian over HTTPS with a test CA: login, the form
// requests and paging, the status paths, titling, the CSV files and the workbooks (read back
// by openpyxl).
#include <gtest/gtest.h>

#include <QDate>

#include <filesystem>

#include "collectors/ta/filter_ta.h"
#include "collectors/ta/ta_kind.h"
#include "collectors/ta/ta_standin.h"
#include "model/crypt.h"
#include "net/http_post.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/fs.h"

using namespace tavrin;
using namespace tavrin::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* balance = "/v1/ta/share/balance";
constexpr const char* nav = "/v1/ta/nav";

struct Root {
    TempDir dir{true};
    Root()
    {
        dir.write("config/TA/ta_api_zxtg.json",
                  read_all(std::string(TAVRIN_TEST_SOURCE_DIR) + "/../config/TA/ta_api_zxtg.json"));
        dir.write("config/SYS.INI", "[SYS]\nCA_FILE = " + test_certificates().ca() + "\n");
        fs::create_directories(dir.path() / "out");
    }
    // The collector writes in the system charset; decoding here lets the expected text stand as
    // UTF-8 literals whatever that charset is.
    std::string output(const std::string& relative) const
    {
        return decode_text(read_all(dir.path() / "out" / fs_path(relative)), system_charset(), true);
    }
    // Sheet names and rows of a workbook, as openpyxl reads them.
    std::string workbook(const std::string& relative) const
    {
        // None is printed as an empty string, so an empty cell and an absent value look the same
        // in the result. Sheets print in workbook order, each title in brackets before its rows.
        const std::string script =
            "import openpyxl,sys\n"
            "wb=openpyxl.load_workbook(sys.argv[1])\n"
            "for ws in wb.worksheets:\n"
            "  print('['+ws.title+']')\n"
            "  for row in ws.iter_rows(values_only=True): print('|'.join('' if v is None else str(v) for v in row))\n";
        dir.write("read.py", script);
        // Errors go into read.txt as well, so a script that fails shows its traceback in the
        // failed comparison. The single quotes mean that relative must not hold a quote itself.
        dir.run("/usr/bin/python3 read.py 'out/" + relative + "' > read.txt 2>&1");
        return read_all(dir.path() / "read.txt");
    }
};

std::shared_ptr<FilterTA> make_filter(const Root& root, const TaStandIn& service, std::vector<std::string> apis,
                                      const std::string& key = "Ta-key-1")
{
    auto filter = std::make_shared<FilterTA>();
    filter->name = "TA查询";
    filter->output_path = root.dir.file("out");
    filter->query_api = std::move(apis);
    auto client = std::make_shared<ClientZXTG>();
    client->url = service.url();
    client->consumer_auth = Crypt::encrypt(key);
    client->request_timeout = std::chrono::seconds(10);
    filter->client = client;
    return filter;
}

// The record is JSON text rather than a built object so that 1000.50 keeps its last zero, which
// the CSV and workbook checks expect to find. unknownField has no title and must not become a
// column.
std::string share(const std::string& fund, int n)
{
    return R"({"fundCode":")" + fund + R"(","custNo":"C)" + std::to_string(n) +
           R"(","shares":1000.50,"bizDate":"20261216","unknownField":1})";
}

void expect_no_secret(const LogCapture& logs)
{
    for (const auto& r : logs.records())
        for (const char* secret : {"Ta-key-1", "ta-tok-1", "ta-tok-2"})
            EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
}

}  // namespace

TEST(FilterTA, InterfacesArePagedAndSplitPerFundIntoFilesAndWorkbooks)
{
    Root root;
    TaStandIn service;
    auto& shares = service.records[balance];
    // Even numbers go to F001 and odd ones to F002, 600 each. With the record below that makes
    // 1201, so pages of 500 come out as 500, 500 and 201.
    for (int i = 0; i < 1200; ++i) shares.push_back(share(i % 2 ? "F002" : "F001", i));
    // A record without a fund code is kept, in a file whose fund part is empty.
    shares.push_back(R"({"custNo":"NOFUND","shares":1})");
    // The first record has accNav as null and the second lacks navDate and accNav altogether: both
    // must give empty cells, and a key that is present but null still earns its column.
    service.records[nav] = {R"({"fundCode":"F001","navDate":"20261216","nav":1.0234,"accNav":null})",
                            R"({"fundCode":"F001","nav":1.1})"};
    auto filter = make_filter(root, service, {"份额余额查询", "基金净值查询"});
    filter->prefix = "P";
    LogCapture logs;
    filter->run({});

    const std::string f1 = root.output("份额余额查询/P-F001--份额余额查询.csv");
    EXPECT_EQ(f1.substr(0, f1.find("\r\n")), "基金代码,客户编号,份额,业务日期");
    EXPECT_NE(f1.find("\r\nF001,C0,1000.50,20261216\r\n"), std::string::npos);
    // One title line and 600 records, each ended by a line feed.
    EXPECT_EQ(std::count(f1.begin(), f1.end(), '\n'), 1 + 600);
    // Only fields that occur in this file's records get a column, so the fund code and the date
    // are absent from the titles.
    EXPECT_EQ(root.output("份额余额查询/P---份额余额查询.csv"), "客户编号,份额\r\nNOFUND,1\r\n");
    EXPECT_EQ(root.output("基金净值查询/P-F001--基金净值查询.csv"),
              "基金代码,净值日期,单位净值,累计净值\r\nF001,20261216,1.0234,\r\nF001,,1.1,\r\n");

    // Net values were queried second but their sheet comes first; the cut at the balance sheet's
    // title checks that sheet whole, including that nothing stands before it.
    const std::string book = root.workbook("P-F001-.xlsx");
    EXPECT_EQ(book.substr(0, book.find("[份额余额查询]")),
              "[基金净值查询]\n基金代码|净值日期|单位净值|累计净值\nF001|20261216|1.0234|\nF001||1.1|\n");
    EXPECT_NE(book.find("[份额余额查询]\n基金代码|客户编号|份额|业务日期\nF001|C0|1000.50|20261216\n"),
              std::string::npos);
    // The workbook ends with an empty sheet called Sheet; its printed title with the line feed is
    // exactly 8 bytes.
    EXPECT_EQ(book.substr(book.size() - 8), "[Sheet]\n");
    // F002 has balances but no net values, so its workbook must lack that sheet rather than hold
    // an empty one.
    EXPECT_NE(root.workbook("P-F002-.xlsx").find("[份额余额查询]"), std::string::npos);
    EXPECT_EQ(root.workbook("P-F002-.xlsx").find("[基金净值查询]"), std::string::npos);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u + 3u + 1u);  // login, three pages, one page
    EXPECT_EQ(service.connections(), 1);  // the run's requests share one connection
    EXPECT_EQ(requests[0].path, "/gw/v1/auth/getToken");
    EXPECT_EQ(requests[0].header("consumerauth"), "Ta-key-1");
    EXPECT_EQ(requests[0].body, "");
    const std::string today = QDate::currentDate().toString("yyyyMMdd").toStdString();
    // start_day is unset, so both dates are today. Request 0 is the login, which makes the index
    // equal to the page number here.
    EXPECT_EQ(requests[1].body, "startDate=" + today + "&endDate=" + today + "&pageSize=500&pageNum=1");
    EXPECT_EQ(requests[3].body, "startDate=" + today + "&endDate=" + today + "&pageSize=500&pageNum=3");
    EXPECT_EQ(requests[1].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer ta-tok-1");
    EXPECT_EQ(requests[1].header("consumerauth"), "Ta-key-1");
    for (const char* line : {"TA任务开始：TA查询", "login success", "开始请求接口[份额余额查询]",
                             "请求接口[份额余额查询]完成", "TA任务结束：TA查询"})
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, line)) << line;
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "保存结果:" + root.dir.file("out/P-F001-.xlsx")));
    expect_no_secret(logs);
}

TEST(FilterTA, AQueryPastThePageLimitIsGivenUpAndItsOlderFileKept)
{
    Root root;
    // This replaces the SYS.INI that Root wrote, so CA_FILE has to be given again beside the page
    // limit.
    root.dir.write("config/SYS.INI", "[SYS]\nCA_FILE = " + test_certificates().ca() + "\nMAX_PAGES = 2\n");
    TaStandIn service;
    for (int i = 0; i < 1200; ++i) service.records[balance].push_back(share("F001", i));  // three pages
    // Planted under the very name the query would write (the prefix is empty, hence the leading
    // "-"), so a partial result saved by mistake would overwrite it.
    root.dir.write("out/份额余额查询/-F001--份额余额查询.csv", "older");
    auto filter = make_filter(root, service, {"份额余额查询"});
    LogCapture logs;
    filter->run({});
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, std::string(balance) + " 超过2页，停止分页，本次查询不完整"));
    EXPECT_EQ(read_all(root.dir.path() / "out/份额余额查询/-F001--份额余额查询.csv"), "older");
    EXPECT_EQ(service.requests().size(), 1u + 2u);  // login and two pages
}

TEST(FilterTA, StatusesAndCodesKeepTheirPagesOrDropThem)
{
    // rows leaves out the title line, and 0 means that no file may exist; logins counts token
    // requests, the first included; an empty error means that none is looked for. Failures on the
    // second page keep the 500 rows of the first, unlike the page limit, which drops the whole
    // query.
    struct Case {
        const char* name;
        std::string forced_at;  // "" any page, "#2" the second
        std::deque<std::pair<int, std::string>> replies;
        size_t rows;
        size_t logins;
        std::string error;
    } cases[] = {
        {"403: a new login and the same page", "", {{403, ""}}, 600, 2, ""},
        {"429 on the second page", "#2", {{429, R"({"message":"调用过于频繁"})"}}, 500, 1, ""},
        {"a code on the second page",
         "#2",
         {{200, R"({"code":1001,"message":"参数错误"})"}},
         500,
         1,
         "/v1/ta/share/balance 参数错误"},
        {"a code without a message", "#2", {{200, R"({"code":"9"})"}}, 500, 1, "/v1/ta/share/balance post error!"},
        {"a next page that does not move on",
         "#2",
         {{200, R"({"code":0,"data":{"list":[{"fundCode":"F001"}],"hasNextPage":true,"nextPage":2}})"}},
         501,
         1,
         "/v1/ta/share/balance 下一页页码无效：2"},
        {"a failing status", "", {{500, ""}}, 0, 1, "post message failure: 500 Internal Server Error"},
        {"403 after every new login",
         "",
         {{403, ""}, {403, ""}, {403, ""}, {403, ""}, {403, ""}, {403, ""}},
         0,
         6,
         "重新登陆后仍被拒绝(403)5次：/v1/ta/share/balance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        TaStandIn service;
        for (int i = 0; i < 600; ++i) service.records[balance].push_back(share("F001", i));
        service.forced[std::string(balance) + c.forced_at] = c.replies;
        auto filter = make_filter(root, service, {"份额余额查询"});
        LogCapture logs;
        filter->run({});
        const fs::path file = root.dir.path() / "out/份额余额查询/-F001--份额余额查询.csv";
        if (c.rows == 0) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            const std::string text = root.output("份额余额查询/-F001--份额余额查询.csv");
            EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), 1 + c.rows);
        }
        size_t logins = 0;
        for (const auto& r : service.requests()) logins += r.path == "/gw/v1/auth/getToken";
        EXPECT_EQ(logins, c.logins);
        if (!c.error.empty()) {
            EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, c.error)) << c.error;
        }
        // A query that fails does not end the task: the closing line is logged in every case,
        // unlike after a failed login.
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "TA任务结束：TA查询"));
        expect_no_secret(logs);
    }
}

TEST(FilterTA, RefusedInterfacesAndFailedLoginsSendNothingMore)
{
    Root root;
    TaStandIn service;
    service.records[balance] = {share("F001", 1)};
    {
        // The two refused names come first, so the balance query also shows that a refusal does
        // not stop the interfaces after it.
        auto filter = make_filter(root, service, {"不存在的接口", "分红明细查询", "份额余额查询"});
        filter->start_day = 3;
        LogCapture logs;
        filter->run({});
        const std::string begin = QDate::currentDate().addDays(-3).toString("yyyyMMdd").toStdString();
        const std::string end = QDate::currentDate().toString("yyyyMMdd").toStdString();
        // The window runs from start_day days back up to today. The balance page is the last
        // request, as the refused interfaces send none.
        EXPECT_EQ(service.requests().back().body, "startDate=" + begin + "&endDate=" + end + "&pageSize=500&pageNum=1");
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "接口[不存在的接口]未配置!"));
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "接口[分红明细查询]不可用！"));
        EXPECT_TRUE(fs::exists(root.dir.path() / "out/份额余额查询/-F001--份额余额查询.csv"));
        EXPECT_EQ(service.requests().size(), 2u);  // login and the one page
    }
    struct Case {
        const char* name;
        std::string certificate, key;
        std::string error;
    } cases[] = {
        {"wrong key", "right", "wrong-key", "登陆失败！401 Unauthorized"},
        {"untrusted certificate", "wrong", "Ta-key-1", "连接失败，请确认vpn及服务器地址是否正确!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaStandIn other(c.certificate);
        auto filter = make_filter(root, other, {"份额余额查询"}, c.key);
        LogCapture logs;
        filter->run({});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, c.error)) << c.error;
        EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "TA任务结束：TA查询"));
        // Holds for an empty list too, as when the connection fails before a request is made.
        for (const auto& r : other.requests()) EXPECT_EQ(r.path, "/gw/v1/auth/getToken");
    }
}

TEST(FilterTA, ATokenHoldingALineBreakIsRefusedAndNothingMoreIsSent)
{
    Root root;
    TaStandIn service;
    service.records[balance] = {share("F001", 1)};
    // In this raw string \r\n is a JSON escape, so the line break only appears once the answer is
    // parsed. Put into the Authorization header as it is, the token would start a second header
    // line, X-Injected, which the loop below looks for.
    service.forced["/v1/auth/getToken"] = {{200, R"({"code":0,"data":{"token":"a\r\nX-Injected: 1"}})"}};
    auto filter = make_filter(root, service, {"份额余额查询"});
    LogCapture logs;
    filter->run({});
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "登陆应答的token含有控制字符，不予使用"));
    for (const auto& r : service.requests()) {
        EXPECT_EQ(r.path, "/gw/v1/auth/getToken");
        EXPECT_EQ(r.header("x-injected"), "");
    }
    EXPECT_FALSE(fs::exists(root.dir.path() / "out/份额余额查询"));
}

TEST(HttpPost, AHeaderThatWouldNotBeOneLineIsNeverSent)
{
    Root root;
    TaStandIn service;
    // A line break in a value, a NUL in a value, a line break in a name and a space in a name. The
    // NUL case passes its length, since a string built from the literal alone would end at "a".
    for (const HttpHeaders& headers : std::vector<HttpHeaders>{{{"Authorization", "Bearer a\r\nX-Injected: 1"}},
                                                               {{"X-A", std::string("a\0b", 3)}},
                                                               {{"X-A\r\nX-B", "1"}},
                                                               {{"X A", "1"}}}) {
        LogCapture logs;
        EXPECT_FALSE(post_to_service(service.url() + "/v1/auth/getToken", headers, "", std::chrono::seconds(5), {}));
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "请求头[" + headers[0].first + "]含有控制字符，不予发送"))
            << headers[0].first;
    }
    // Must be checked before the valid post below, which does reach the service.
    EXPECT_TRUE(service.requests().empty());
    // a tab is allowed in a value
    EXPECT_TRUE(post_to_service(service.url() + "/v1/auth/getToken", {{"consumerAuth", "Ta-key-1"}, {"X-A", "a\tb"}},
                                "", std::chrono::seconds(5), {}));
}

TEST(FilterTA, AnAnswerIsReadInItsDeclaredCharsetAndOneThatIsNotValidTextIsRefused)
{
    // The record's bytes are GBK. 成 begins with B3 there, a byte that cannot begin a UTF-8
    // character, so reading the answer as UTF-8 has to fail.
    const std::string gbk_record = encode_text(R"({"fundCode":"F001","custNo":"成交","shares":1})", "GBK", true);
    {
        Root root;
        TaStandIn service;
        service.content_type = "application/json; charset=GBK";
        service.records[balance] = {gbk_record};
        auto filter = make_filter(root, service, {"份额余额查询"});
        filter->run({});
        EXPECT_NE(root.output("份额余额查询/-F001--份额余额查询.csv").find("成交"), std::string::npos);
    }
    struct Case {
        const char* what;
        std::string content_type, record, error;
    };
    // With no charset declared the message says UTF-8; otherwise it repeats the declared spelling,
    // here utf-8. The NUL is an escape in the JSON, so that body is valid text and is refused only
    // for the parsed value.
    const std::vector<Case> cases = {
        {"GBK bytes declared as nothing", "application/json", gbk_record, " 应答不是有效的UTF-8文本"},
        {"GBK bytes declared as UTF-8", "application/json; charset=utf-8", gbk_record, " 应答不是有效的utf-8文本"},
        {"a NUL in a value", "application/json", R"({"fundCode":"F001","custNo":"C\u0000D","shares":1})",
         " 应答的字段[custNo]含有控制字符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Root root;
        TaStandIn service;
        service.content_type = c.content_type;
        service.records[balance] = {c.record};
        root.dir.write("out/份额余额查询/-F001--份额余额查询.csv", "older");
        auto filter = make_filter(root, service, {"份额余额查询"});
        LogCapture logs;
        filter->run({});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, balance + c.error)) << c.error;
        EXPECT_EQ(read_all(root.dir.path() / "out/份额余额查询/-F001--份额余额查询.csv"), "older");
    }
}

TEST(FilterTA, SheetNamesAreValidAndUnique)
{
    // Excel forbids these characters in sheet names; each becomes one underscore, so the four
    // after B give four.
    EXPECT_EQ(ta_sheet_name("份额[A]:B*?/\\", {}), "份额_A__B____");
    EXPECT_EQ(ta_sheet_name(std::string(40, 'x'), {}), std::string(31, 'x'));
    // The suffix counts towards the limit of 31: the name is cut to 29 characters to make room for
    // "~2".
    EXPECT_EQ(ta_sheet_name(std::string(40, 'x'), {std::string(31, 'x')}), std::string(29, 'x') + "~2");
    // Sheet counts as taken even with an empty list, because the workbook has its own sheet of
    // that name.
    EXPECT_EQ(ta_sheet_name("Sheet", {}), "Sheet~2");
    // Excel compares sheet names without regard to case, so NAV and nav would clash.
    EXPECT_EQ(ta_sheet_name("nav", {"NAV"}), "nav~2");
    // 31 characters, not bytes
    std::string chinese;
    // 40 characters of three bytes each; a cut at 31 bytes would leave only ten whole ones.
    for (int i = 0; i < 40; ++i) chinese += "份";
    EXPECT_EQ(utf8_to_utf16(ta_sheet_name(chinese, {})).size(), 31u);
}
