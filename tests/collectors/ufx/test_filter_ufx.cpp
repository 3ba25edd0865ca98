// The UFX collector against the stand-in platform: the message sequence, packing, the result
// codes, asset and account modes, the output files and their deletion, the log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collectors/ufx/filter_ufx.h"
#include "collectors/ufx/ufx_kind.h"
#include "collectors/ufx/ufx_peer.h"
#include "model/crypt.h"
#include "support/log_capture.h"
#include "util/codec.h"
#include "util/fs.h"

using namespace tavrin;
using namespace tavrin::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// make_filter stores this encrypted, the login request must carry it in plain, and
// expect_no_secret searches every captured log line for it.
constexpr const char* password = "Ufx-pass-7";

// Pairs of field name and type. The values of each row given to ufx_answer stand in this same
// order, so a field added here needs a value in each row that uses the list.
const std::vector<std::pair<std::string, std::string>> stock_deal_fields = {
    {"business_date", "Int"}, {"deal_no", "Str"}, {"stock_code", "Str"}, {"market_no", "Str"}};
// Shares just stock_code with the stock fields, so a file that merges both kinds of deal must
// leave cells empty on either side.
const std::vector<std::pair<std::string, std::string>> futures_deal_fields = {
    {"stock_code", "Str"}, {"futures_direction", "Str"}, {"deal_amount", "Double"}};
const std::vector<std::pair<std::string, std::string>> hold_fields = {{"stock_code", "Str"},
                                                                      {"current_amount", "Double"}};

// Builds a filter that can run as it is; a test then switches on real_deal or hold and fills
// filter_conditions. Files go below the peer's temporary folder, so the peer has to outlive the
// filter's runs.
std::shared_ptr<FilterUFX> make_filter(const UFXPeer& peer, int mode = UFXByAsset)
{
    auto filter = std::make_shared<FilterUFX>();
    filter->name = "UFX查询";
    filter->output_path = peer.dir.file("out");
    // A run stops with 输出路径不存在 when this folder is missing, so it has to exist before run().
    fs::create_directories(filter->output_path);
    filter->asset_account = mode;
    auto client = std::make_shared<UFXClient>();
    client->operator_no = "op01";
    // The client expects the encrypted form; a text that does not decrypt, such as "00ff" further
    // down, ends in a failed login.
    client->password = Crypt::encrypt(password);
    // With a period of 0 the rate limit case repeats its query without a real wait and logs 将休眠0秒.
    client->limit_period = 0;
    filter->client = client;
    return filter;
}

// The name is derived from the code, so asset "A1" appears in the log lines as 单元A1. An empty
// asset code is allowed here and gives a row that the run skips.
std::shared_ptr<ConditionUFXAsset> asset_row(const std::string& fund, const std::string& asset,
                                             const std::string& target)
{
    auto row = std::make_shared<ConditionUFXAsset>();
    row->fund_no = fund;
    row->asset_code = asset;
    row->asset_name = "单元" + asset;
    row->output_file = target;
    return row;
}

// Reads a result file below "out" and decodes it from the system charset, so that tests can
// compare it with plain literals whatever charset the file was written in.
std::string output(const UFXPeer& peer, const std::string& relative)
{
    return decode_text(read_all(peer.dir.path() / "out" / fs_path(relative)), system_charset(), true);
}

// Looks for the plain password and both login tokens in the records of every level, debug lines
// included. It sees only what the given capture recorded, so the capture must be created before
// run() is called.
void expect_no_secret(const LogCapture& logs)
{
    for (const auto& r : logs.records())
        for (const char* secret : {password, "TOKEN-1", "TOKEN-2"})
            EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
}

// Limits an answer to requests that carry the given fields. It works on its own copy, so the
// answer passed in can be reused without the condition. In a list of answers, an entry without a
// match after it serves the remaining requests.
json with_match(json answer, const json& match)
{
    answer["match"] = match;
    return answer;
}

}  // namespace

TEST(FilterUFX, AssetModeWritesDealsAndHoldingsApartAndSendsTheSequenceOfItsPart)
{
    UFXPeer peer;
    // The login request takes both addresses from this file; they are expected again in the row of
    // requests[0].
    peer.dir.write("config/SYS.INI", "[UFX]\nMAC_ADDRESS = 0A-1B-2C-3D-4E-5F\nIP_ADDRESS = 10.1.2.3\n");
    // Unit A1 gets two deals, and any other unit falls through to the second entry, code 0 without
    // rows. That makes A2 the unit whose queries succeed but find nothing.
    peer.answers["33001"] =
        json::array({with_match(ufx_answer(stock_deal_fields, {json::array({20261216, "D1", "600000", "1"}),
                                                               json::array({20261216, "D2", "000001", "2"})}),
                                {{"asset_no", "A1"}}),
                     ufx_code(0)});
    peer.answers["33002"] = json::array(
        {with_match(ufx_answer(futures_deal_fields, {json::array({"IF2612", "1", 1.5})}), {{"asset_no", "A1"}}),
         ufx_code(0)});
    peer.answers["33003"] = ufx_code(0);
    peer.answers["31001"] = json::array(
        {with_match(ufx_answer(hold_fields, {json::array({"600000", 300.0})}), {{"asset_no", "A1"}}), ufx_code(0)});
    peer.answers["31002"] = ufx_code(0);
    peer.answers["31003"] = ufx_code(0);
    peer.start();
    // files of an earlier run for the unit that has nothing today
    peer.dir.write("out/当日成交/Pfund2S-当日成交.csv", "old");
    // Both kinds of file get an old version, because deals and holdings are written and deleted
    // separately.
    peer.dir.write("out/当前持仓导入/Pfund2S-当前持仓导入.csv", "old");

    auto filter = make_filter(peer);
    // real_deal causes the queries 33001 to 33003 and hold causes 31001 to 31003, so each unit
    // needs six requests.
    filter->real_deal = filter->hold = true;
    // Prefix and suffix enclose the target name before the kind is appended: "fund1" becomes
    // Pfund1S-当日成交.csv. The old files above had to be named in the same way to be found.
    filter->prefix = "P";
    filter->suffix = "S";
    // The middle row has no asset code. It must cause no request and no file, just the debug line
    // that names the needed settings.
    filter->filter_conditions = {asset_row("F1", "A1", "fund1"), asset_row("F1", "", "skipped"),
                                 asset_row("F2", "A2", "fund2")};
    LogCapture logs;
    filter->run({});

    // The three deal queries end up in one table whose columns are the union of their titles.
    // stock_code is titled 证券代码 for stocks and 合约代码 for futures, so the IF2612 row starts with
    // four empty cells and the stock rows end with three. Codes are translated on the way: market
    // "1" becomes 上交所, "2" becomes 深交所, and futures direction "1" becomes 开仓.
    EXPECT_EQ(output(peer, "当日成交/Pfund1S-当日成交.csv"),
              "成交日期,成交编号,交易市场,证券代码,合约代码,开平方向,成交数量\r\n"
              "20261216,D1,上交所,600000,,,\r\n"
              "20261216,D2,深交所,000001,,,\r\n"
              ",,,,IF2612,开仓,1.5\r\n");
    // A Double keeps its fraction in the file, so 300 is written as 300.0.
    EXPECT_EQ(output(peer, "当前持仓导入/Pfund1S-当前持仓导入.csv"), "证券代码,当前数量\r\n600000,300.0\r\n");
    // All queries for A2 succeeded without rows, so the old files are removed; leaving them would
    // pass off yesterday's rows as today's. A failed query has the opposite effect, which the next
    // test checks.
    EXPECT_FALSE(fs::exists(peer.dir.path() / "out/当日成交/Pfund2S-当日成交.csv"));
    EXPECT_FALSE(fs::exists(peer.dir.path() / "out/当前持仓导入/Pfund2S-当前持仓导入.csv"));

    // Fifteen calls: the login, an opening heartbeat, six queries for A1, six for A2 and a closing
    // heartbeat. The skipped row leaves no trace between the two units.
    EXPECT_EQ(peer.functions(), (std::vector<int>{ufx_login, ufx_heartbeat, 33001, 33002, 33003, 31001, 31002, 31003,
                                                  33001, 33002, 33003, 31001, 31002, 31003, ufx_heartbeat}));
    const auto requests = peer.requests();
    using Row = std::vector<std::pair<std::string, json>>;
    // Row is a list of pairs, not a map, so the comparison also fixes the order of the fields. The
    // password is expected decrypted.
    EXPECT_EQ(UFXPeer::row_of(requests[0]), (Row{{"operator_no", "op01"},
                                                 {"password", password},
                                                 {"mac_address", "0A-1B-2C-3D-4E-5F"},
                                                 {"ip_address", "10.1.2.3"}}));
    EXPECT_EQ(UFXPeer::row_of(requests[1]), (Row{{"user_token", "TOKEN-1"}}));
    // The first query carries the token of the login answer, and request_num goes out as a number,
    // not as text.
    EXPECT_EQ(UFXPeer::row_of(requests[2]),
              (Row{{"account_code", "F1"}, {"asset_no", "A1"}, {"user_token", "TOKEN-1"}, {"request_num", 10000}}));

    for (const char* line :
         {"UFX任务开始：UFX查询", "Login success!", "按资产单元实施", "处理资产单元[单元A1]",
          "处理资产单元[单元A1]当日成交", "处理资产单元[单元A1]当前持仓导入", "UFX任务结束：UFX查询"})
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, line)) << line;
    // This line comes from the row without an asset code; a skipped row is reported at debug level
    // and is no error.
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "需要配置：asset_code,fund_no,output_file"));
    expect_no_secret(logs);

    // a second run keeps connection and token
    LogCapture again;
    // The same filter runs again without any reset, so whatever its client kept from the first run
    // is used here.
    filter->run({});
    EXPECT_TRUE(again.contains(log4cplus::INFO_LOG_LEVEL, "使用现存的连接！"));
    EXPECT_TRUE(again.contains(log4cplus::INFO_LOG_LEVEL, "使用现存的session!"));
    // The second run repeats everything except the login: two heartbeats and twelve queries make
    // 14, added to the 15 of the first run.
    EXPECT_EQ(peer.functions().size(), 15u + 14u);  // no second login
}

// Each case scripts the answers to query 33001 and to the login, then compares how often both were
// sent, what became of an older file and what was logged.
TEST(FilterUFX, ResultCodesRepeatWaitLogInAgainOrGiveNoRows)
{
    const json rows = ufx_answer(stock_deal_fields, {json::array({20261216, "D1", "600000", "1"})});
    // Lets an answer serve one request; the next entry of the list takes over after that. Without
    // it the first entry would serve each repeat too, and no case could recover.
    auto once = [](json answer) {
        answer["times"] = 1;
        return answer;
    };
    const json refused = ufx_code(610003, "操作员无权限");
    const json not_logged_in = ufx_code(-6, "未登录");
    // One scripted exchange with its expected outcome.
    struct Case {
        const char* name;
        json stock_deal;
        json login;
        // Counts the repeats. An expired login allows one more try after logging in again, so a
        // platform that keeps saying -6 sees 2 sends. With a rate limit between two expiries it is
        // 3, since the wait repeats the query but does not grant another login. Answers that are
        // never JSON end after 3.
        int stock_deal_sends;
        // Includes the first login of the run, so 2 means that the client logged in again once.
        int logins;
        // True when the file no longer reads "older", which covers replacing as well as deleting.
        // The refused query is such a case: lacking the right counts as a query without rows, not
        // as a failure.
        bool written;
        std::vector<std::pair<log4cplus::LogLevel, std::string>> lines;
    } cases[] = {
        {"rate limit",
         json::array({once(ufx_code(101, "流量超限")), rows}),
         ufx_login_answer("TOKEN-1"),
         2,
         1,
         true,
         {{log4cplus::ERROR_LOG_LEVEL, "UFX限速，将休眠0秒"}}},
        {"expired login",
         json::array({with_match(not_logged_in, {{"user_token", "TOKEN-1"}}), rows}),
         json::array({once(ufx_login_answer("TOKEN-1")), ufx_login_answer("TOKEN-2")}),
         2,
         2,
         true,
         {{log4cplus::INFO_LOG_LEVEL, "未登陆或登陆超期，重新登陆。"}}},
        {"expired right after a new login",
         not_logged_in,
         ufx_login_answer("TOKEN-1"),
         2,
         2,
         false,
         {{log4cplus::ERROR_LOG_LEVEL, "重新登陆后仍提示未登陆或登陆超期，接口33001本次不再重试"}}},
        {"expired, rate limit, expired again",
         json::array({once(not_logged_in), once(ufx_code(101)), not_logged_in}),
         ufx_login_answer("TOKEN-1"),
         3,
         2,
         false,
         {{log4cplus::ERROR_LOG_LEVEL, "重新登陆后仍提示未登陆或登陆超期，接口33001本次不再重试"}}},
        // no right to one query: its file is written from the other queries' rows
        {"refused", refused, ufx_login_answer("TOKEN-1"), 1, 1, true, {{log4cplus::ERROR_LOG_LEVEL, "操作员无权限"}}},
        {"other result code",
         ufx_code(55, "某种错误"),
         ufx_login_answer("TOKEN-1"),
         1,
         1,
         false,
         {{log4cplus::ERROR_LOG_LEVEL, "[Proto Error] Func No: 33001, Error No: 55, Error Info: 某种错误"}}},
        {"protocol error",
         json{{"error_no", 9}, {"error_info", "功能号错误"}},
         ufx_login_answer("TOKEN-1"),
         1,
         1,
         false,
         {{log4cplus::ERROR_LOG_LEVEL, "[Proto Error] Func No: 33001, Error No: 9, Error Info: 功能号错误"}}},
        {"result code 1",
         [&] {
             // Copies the good answer, so that the shared rows keep their result code 0 for the
             // other cases.
             json a = rows;
             // The first dataset holds the result code and its first cell is set to 1. Code 1
             // still delivers its rows, so the file must be written and the query must not be
             // repeated.
             a["content"]["datasets"][0]["rows"][0][0] = 1;
             return a;
         }(),
         ufx_login_answer("TOKEN-1"),
         1,
         1,
         true,
         {}},
        {"an answer that is not JSON, once",
         json::array({once(json{{"raw", "not json"}}), rows}),
         ufx_login_answer("TOKEN-1"),
         2,
         1,
         true,
         {{log4cplus::DEBUG_LOG_LEVEL,
           "应答格式错误：[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing "
           "value - invalid literal; last read: 'no'"}}},
        {"an answer that is never JSON",
         json{{"raw", "not json"}},
         ufx_login_answer("TOKEN-1"),
         3,
         1,
         false,
         {{log4cplus::ERROR_LOG_LEVEL, "接口33001连续3次调用失败，本次不再重试"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer and filter for each case: a kept connection or token would change the
        // number of logins, and the request counts have to start at zero.
        UFXPeer peer;
        peer.answers["33001"] = c.stock_deal;
        // The other two deal queries succeed without rows, so 33001 alone decides whether the file
        // survives.
        peer.answers["33002"] = peer.answers["33003"] = ufx_code(0);
        peer.answers[std::to_string(ufx_login)] = c.login;
        peer.start();
        auto filter = make_filter(peer);
        filter->real_deal = true;
        filter->filter_conditions = {asset_row("F1", "A1", "fund1")};
        const fs::path file = peer.dir.path() / "out/当日成交/fund1-当日成交.csv";
        // An ofstream does not create folders, so the folder of this kind has to be there before
        // the older file is written.
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the run starts.
        std::ofstream(file) << "older";
        LogCapture logs;
        filter->run({});
        const auto functions = peer.functions();
        EXPECT_EQ(std::count(functions.begin(), functions.end(), 33001), c.stock_deal_sends);
        EXPECT_EQ(std::count(functions.begin(), functions.end(), int(ufx_login)), c.logins);
        // a failed query neither replaces nor deletes the older file
        EXPECT_EQ(read_all(file) != "older", c.written);
        // Keeping the older file must be reported as an error, or a user would take stale data for
        // the result of this run.
        if (!c.written) {
            EXPECT_TRUE(
                logs.contains(log4cplus::ERROR_LOG_LEVEL, "查询未全部成功，不写入也不删除：fund1-当日成交.csv"));
        }
        for (const auto& [level, line] : c.lines) EXPECT_TRUE(logs.contains(level, line)) << line;
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "UFX任务结束：UFX查询"));
        // In this case TOKEN-1 is refused and TOKEN-2 comes from the second login, so the last
        // request shows whether the new token replaced the old one for the rest of the run.
        if (std::string(c.name) == "expired login") {
            const auto requests = peer.requests();
            EXPECT_EQ(UFXPeer::row_of(requests.back())[0], (std::pair<std::string, json>{"user_token", "TOKEN-2"}))
                << "the closing heartbeat carries the new token";
        }
        expect_no_secret(logs);
    }
}

TEST(FilterUFX, AConnectionClosedByThePeerEndsTheCallsOfThatRunAndTheNextRunConnectsAgain)
{
    UFXPeer peer;
    // The connection is closed on the first 33001; the rows are meant for the second run, which
    // sends the same query.
    peer.answers["33001"] =
        json::array({json{{"close", true}, {"times", 1}},
                     ufx_answer(stock_deal_fields, {json::array({20261216, "D1", "600000", "1"})})});
    peer.answers["33002"] = peer.answers["33003"] = ufx_code(0);
    peer.start();
    auto filter = make_filter(peer);
    filter->real_deal = true;
    filter->filter_conditions = {asset_row("F1", "A1", "fund1")};
    {
        // This capture ends with the block, so the checks after it read the lines of the second
        // run alone.
        LogCapture logs;
        filter->run({});
        EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "连接已被对方关闭"));
        // Calls after the close fail at once as not connected; the run goes on to its normal end
        // line but does not reconnect by itself.
        EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "未连接"));
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "UFX任务结束：UFX查询"));
        EXPECT_FALSE(fs::exists(peer.dir.path() / "out/当日成交/fund1-当日成交.csv"));
    }
    LogCapture logs;
    filter->run({});
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Connect success"));
    // Losing the connection does not discard the token: the second run connects again but uses the
    // session of the first.
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "使用现存的session!"));
    EXPECT_TRUE(fs::exists(peer.dir.path() / "out/当日成交/fund1-当日成交.csv"));
}

TEST(FilterUFX, ARunEndsEarlyWithTheLineOfWhatIsMissing)
{
    struct Case {
        const char* name;
        // Breaks one thing in a set-up that is otherwise complete, so that the run itself has to
        // notice it.
        std::function<void(UFXPeer&, FilterUFX&)> spoil;
        // Beginnings of the expected error lines, since some go on with a path that differs from
        // run to run.
        std::vector<std::string> errors;
    } cases[] = {
        {"no output folder",
         [](UFXPeer& p, FilterUFX& f) { f.output_path = p.dir.file("missing"); },
         {"输出路径不存在："}},
        {"no interface formats",
         [](UFXPeer& p, FilterUFX& f) {
             fs::remove(p.dir.path() / "config/ufx/ufx_msg_format.json");
             // The client made by make_filter has already loaded the formats, so removing the file
             // has an effect only on a new client.
             f.client = std::make_shared<UFXClient>();
         },
         {"读取消息配置[", "消息配置错误，UFX任务结束：UFX查询"}},
        {"a refused connection",
         [](UFXPeer& p, FilterUFX&) {
             // Nothing is expected to listen on port 1, so the connection is refused at once. The
             // client already exists by now, so this also relies on the address being read later
             // than its construction.
             p.dir.write("config/ufx/t2sdk.ini", "[connection]\nhost = 127.0.0.1\nport = 1\n");
         },
         {"Connect failed, error_code: -1001"}},
        {"a login without rows", [](UFXPeer& p, FilterUFX&) { p.dir.write("answers.json", "{}"); }, {"登陆失败！"}},
        {"a password that does not decrypt",
         [](UFXPeer&, FilterUFX& f) { static_cast<UFXClient&>(*f.client).password = "00ff"; },
         {"操作员密码(password)无法解密，请重新输入", "登陆失败！"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UFXPeer peer;
        // Code 0 without rows is a login that yields no token. The other cases get a usable login
        // answer, so that a failed login cannot hide the fault they are about.
        peer.answers[std::to_string(ufx_login)] = ufx_code(0);
        if (std::string(c.name) != "a login without rows")
            peer.answers[std::to_string(ufx_login)] = ufx_login_answer("T");
        peer.start();
        auto filter = make_filter(peer);
        filter->real_deal = true;
        filter->filter_conditions = {asset_row("F1", "A1", "fund1")};
        c.spoil(peer, *filter);
        LogCapture logs;
        filter->run({});
        const auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
        for (const auto& line : c.errors)
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
                // rfind with position 0 can match just at the start, so this tests whether the
                // error begins with the expected text.
                return e.rfind(line, 0) == 0;
            })) << line;
        // The normal end line must be absent at info level; the missing formats case logs a
        // similar text, but as an error.
        EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "UFX任务结束：UFX查询"));
        const auto functions = peer.functions();
        // Stopping early also means that no query went out, whichever step failed.
        EXPECT_EQ(std::count(functions.begin(), functions.end(), 33001), 0);
    }
}

TEST(FilterUFX, AccountModeQueriesTheTableLinesOfEachAccountOnTheirChannel)
{
    UFXPeer peer;
    // Uses one code as both deal number and stock code, so each line of the output shows which
    // query it came from.
    auto deal = [](const std::string& code) {
        return ufx_answer(stock_deal_fields, {json::array({20261216, code, code, "1"})});
    };
    // Each query has rows for one asset unit alone. A unit sent to the wrong channel would miss
    // its rows and the expected files would differ.
    peer.answers["33001"] = with_match(deal("S-A21"), {{"asset_no", "A21"}});
    peer.answers["33002"] = with_match(deal("F-A11"), {{"asset_no", "A11"}});
    peer.answers["33003"] = with_match(deal("O-A12"), {{"asset_no", "A12"}});
    peer.start();
    // The broker type chooses the query: 1 leads to 33001 and 2 to 33002, but the broker name
    // 个股期权模拟经纪商 with type 1 leads to 33003. Units A13 to A16 each break one rule: no type, unknown
    // type 9, no fund, no asset code. Account C has no condition, so its line is left out.
    const std::string table =
        "capital_account_no,capital_account_id,broker_type,broker_name,fund_no,asset_code,asset_name\n"
        "B,2,1,某券商,F2,A21,单元21\n"
        "A,1,2,某期货,F1,A11,单元11\n"
        "A,1,1,个股期权模拟经纪商,F1,A12,单元12\n"
        "A,1,,个股期权模拟经纪商,F1,A13,单元13\n"
        "A,1,9,某券商,F1,A14,单元14\n"
        "A,1,1,某券商,,A15,单元15\n"
        "A,1,1,某券商,F1,,单元16\n"
        "C,3,1,某券商,F3,A31,单元31\n"
        "D,4,1,某券商,F4,A41,单元41\n";
    // The table is written in the system charset, the same one that output() decodes from, because
    // the import file holds Chinese names.
    peer.dir.write("table.csv", encode_text(table, system_charset(), true));
    auto filter = make_filter(peer, UFXByAccount);
    filter->real_deal = true;
    filter->import_condition_file = peer.dir.file("table.csv");
    auto account = [](const std::string& no, const std::string& id, const std::string& name,
                      const std::string& target) {
        auto row = std::make_shared<ConditionUFXAccount>();
        row->capital_account_no = no;
        row->capital_account_id = id;
        row->capital_account_name = name;
        row->output_file = target;
        return row;
    };
    // Account A with id 1 is listed twice and the later entry wins, giving the name 账户A and the
    // target accA. Account D matches a table line but has no target, so it is not queried.
    filter->filter_conditions = {account("B", "2", "账户B", "accB"), account("A", "1", "账户A-旧", "old"),
                                 account("A", "1", "账户A", "accA"), account("D", "4", "账户D", "")};
    LogCapture logs;
    filter->run({});
    // Three queries remain of nine table lines. Account A comes before B although both the table
    // and the conditions list B first; within A the table order holds.
    EXPECT_EQ(peer.functions(), (std::vector<int>{ufx_login, ufx_heartbeat, 33002, 33003, 33001, ufx_heartbeat}));
    // futures and option deals title the code 合约代码
    EXPECT_EQ(output(peer, "当日成交/accA-当日成交.csv"),
              "成交日期,成交编号,交易市场,合约代码\r\n"
              "20261216,F-A11,上交所,F-A11\r\n20261216,O-A12,上交所,O-A12\r\n");
    EXPECT_EQ(output(peer, "当日成交/accB-当日成交.csv"),
              "成交日期,成交编号,交易市场,证券代码\r\n20261216,S-A21,上交所,S-A21\r\n");
    // The target of the overridden entry must not be written either.
    EXPECT_FALSE(fs::exists(peer.dir.path() / "out/当日成交/old-当日成交.csv"));
    // A bad table line is reported and skipped, while the good lines of the same account are still
    // queried.
    for (const char* line :
         {"账户A未配置[broker_type]", "未识别的通道类型:9", "账户A未配置[fund_no]", "账户A未配置[asset_code]"})
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, line)) << line;
    for (const char* line :
         {"按账户实施", "处理当日成交: 账户 [账户A] 资产单元 [单元11]", "处理当日成交: 账户 [账户B] 资产单元 [单元21]"})
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, line)) << line;

    // no table line of a configured account: nothing is queried or written
    filter->filter_conditions = {account("X", "9", "账户X", "accX")};
    LogCapture none;
    filter->run({});
    EXPECT_TRUE(none.contains(log4cplus::ERROR_LOG_LEVEL, "任务明细未和数据中间表匹配！"));
    EXPECT_FALSE(fs::exists(peer.dir.path() / "out/当日成交/accX-当日成交.csv"));
}
