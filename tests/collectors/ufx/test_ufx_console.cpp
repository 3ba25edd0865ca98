// A UFX task in console mode against the stand-in platform: the program's own run, its files,
// and no password or token in the DEBUG file log or on the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "collectors/ufx/filter_ufx.h"
#include "collectors/ufx/ufx_kind.h"
#include "collectors/ufx/ufx_peer.h"
#include "model/crypt.h"
#include "model/task.h"
#include "util/codec.h"

using namespace tavrin;
using namespace tavrin::test;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(UFXConsole, TwoOperatorsTasksRunInTheirOwnWorkersAndLogNoSecret)
{
    UFXPeer peer;
    // each operator gets a token of its own, and the holdings answer by token
    auto login = [](const char* op, const char* token) {
        json a = ufx_login_answer(token);
        // Both login answers sit in one list under the same function number, so each carries the
        // operator it belongs to.
        a["match"] = {{"operator_no", op}};
        return a;
    };
    auto hold = [](const char* token, const char* code) {
        json a = ufx_answer({{"stock_code", "Str"}, {"market_no", "Str"}, {"current_amount", "Double"}},
                            {json::array({code, "1", 300.0})});
        a["match"] = {{"user_token", token}};
        return a;
    };
    // Replaces the default TOKEN-1 login answer set by the peer's constructor.
    peer.answers[std::to_string(ufx_login)] =
        json::array({login("op01", "Tok-secret-9"), login("op02", "Tok-secret-8")});
    peer.answers["31001"] = json::array({hold("Tok-secret-9", "600000"), hold("Tok-secret-8", "000001")});
    // Futures and option holdings succeed but bring no row data set, so the rows in the CSVs come
    // from 31001 alone.
    peer.answers["31002"] = peer.answers["31003"] = ufx_code(0);
    peer.start();
    // a console worker's records reach the handlers its logging configuration adds: here a
    // DEBUG file log
    write_debug_task_log_conf(peer.dir);
    peer.dir.write("config/SYS.INI", "[GUI]\nconsole = True\n[SYS]\nFILE_OUT_DATE_DAY = 0\n");
    // Only the top output directory is made; the 当前持仓导入 folder read below has to come from the
    // program.
    fs::create_directories(peer.dir.path() / "out");

    auto make_task = [&](const std::string& name, const std::string& op, const std::string& password,
                         const std::string& target) {
        auto task = std::make_shared<Task>();
        task->name = name;
        task->type = TaskTypeUFX;
        auto filter = std::make_shared<FilterUFX>();
        filter->name = task->name;
        filter->hold = true;
        filter->output_path = peer.dir.file("out");
        auto row = std::make_shared<ConditionUFXAsset>();
        row->fund_no = "F-" + target;
        row->asset_code = "A-" + target;
        row->asset_name = "单元" + target;
        row->output_file = target;
        filter->filter_conditions = {row};
        auto client = std::make_shared<UFXClient>();
        client->operator_no = op;
        client->password = Crypt::encrypt(password);
        filter->client = client;
        task->filter = filter;
        task->timer_param = std::make_shared<TimerParam>();
        task->timer_param->repeated_pattern = RepeatedPatternOnce;
        return task;
    };
    peer.dir.write("task.xml", SerializeXML::dump({make_task("UFX持仓", "op01", "Ufx-pass-7", "fund1"),
                                                   make_task("UFX持仓二", "op02", "Ufx-pass-6", "fund2")}));

    // Standard error is captured along with standard output, so the secret checks on the console
    // cover both streams.
    ASSERT_EQ(peer.dir.run("'" + std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin' > console.txt 2>&1"), 0);
    // op01 holds Tok-secret-9, which selects 600000; market number 1 comes out as 上交所 and the
    // amount keeps its decimal, 300.0.
    EXPECT_EQ(
        decode_text(read_all(peer.dir.path() / "out/当前持仓导入/fund1-当前持仓导入.csv"), system_charset(), true),
        "交易市场,证券代码,当前数量\r\n上交所,600000,300.0\r\n");
    EXPECT_EQ(
        decode_text(read_all(peer.dir.path() / "out/当前持仓导入/fund2-当前持仓导入.csv"), system_charset(), true),
        "交易市场,证券代码,当前数量\r\n上交所,000001,300.0\r\n");
    // one login per worker, each with its operator and password
    std::vector<std::string> logins;
    for (const auto& request : peer.requests())
        if (request.at("function") == int(ufx_login)) {
            const auto row = UFXPeer::row_of(request);
            // Relies on packing order: the first two fields of a login request are the operator
            // and the password.
            logins.push_back(row.at(0).second.get<std::string>() + "/" + row.at(1).second.get<std::string>());
        }
    // The two workers may log in in either order, so the list is sorted before it is compared.
    std::sort(logins.begin(), logins.end());
    EXPECT_EQ(logins, (std::vector<std::string>{"op01/Ufx-pass-7", "op02/Ufx-pass-6"}));
    const std::string console = read_all(peer.dir.path() / "console.txt");
    // The line break matters: UFX持仓 is also the start of UFX持仓二, so without it the second task's
    // message would satisfy this check.
    EXPECT_NE(console.find("UFX任务结束：UFX持仓\n"), std::string::npos) << console;
    EXPECT_NE(console.find("UFX任务结束：UFX持仓二"), std::string::npos) << console;

    std::string file_log;
    for (const auto& entry : fs::directory_iterator(peer.dir.path() / "logs")) file_log += read_all(entry.path());
    // the debug dumps of the login are there, with the secrets masked
    EXPECT_NE(file_log.find("DEBUG"), std::string::npos);
    // These masked entries prove that the login was dumped at all; otherwise the absence checks
    // below would also pass on an empty log.
    EXPECT_NE(file_log.find("password=******"), std::string::npos) << file_log;
    EXPECT_NE(file_log.find("令牌号=******"), std::string::npos) << file_log;
    for (const char* secret : {"Ufx-pass-7", "Ufx-pass-6", "Tok-secret-9", "Tok-secret-8"}) {
        EXPECT_EQ(file_log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(console.find(secret), std::string::npos) << secret;
    }
    // the task file keeps the password protected
    for (const char* password : {"Ufx-pass-7", "Ufx-pass-6"})
        EXPECT_EQ(read_all(peer.dir.path() / "task.xml").find(password), std::string::npos);
}
