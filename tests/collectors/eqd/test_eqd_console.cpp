// An EQD task run by the program in console mode against the stand-in service: directly and
// through a real HTTP proxy named by https_proxy, with an untrusted certificate; the DEBUG
// file log holds no password, digest or token.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <filesystem>
#include <thread>

#include "collectors/eqd/eqd_kind.h"
#include "collectors/eqd/eqd_standin.h"
#include "collectors/eqd/filter_eqd.h"
#include "model/crypt.h"
#include "model/task.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using namespace tavrin::test;
namespace fs = std::filesystem;

namespace {

// What one program run leaves behind, copied into strings so that the tests need no file from its
// temp directory. The console text is followed by the exported CSV after a "FILE:" mark, if that
// file was written.
struct TaskRun {
    std::string console, file_log;
    int status = 0;
};

// Runs one EQD task against `url` with the environment `env` put before the program.
TaskRun run_task(const std::string& url, const std::string& env)
{
    TempDir dir;
    // The message format and data dictionary are the ones shipped with the program, so the column
    // titles and translated values in the expected CSV depend on them.
    const std::string shipped = std::string(TAVRIN_TEST_SOURCE_DIR) + "/../config/eqd/";
    for (const char* name : {"eqd_resp_msg_format.json", "eqd_data_dict.json"})
        dir.write(std::string("config/eqd/") + name, read_all(shipped + name));
    dir.write("config/SYS.INI",
              "[GUI]\nconsole = True\n[SYS]\nFILE_OUT_DATE_DAY = 0\nCA_FILE = " + test_certificates().ca() + "\n");
    // The DEBUG file log is turned on because it is the most detailed output, and so the place
    // where a password or token would be most likely to show.
    write_debug_task_log_conf(dir);
    fs::create_directories(dir.path() / "out");
    auto task = std::make_shared<Task>();
    task->name = "EQD成交";
    task->type = TaskTypeEQD;
    auto filter = std::make_shared<FilterEQD>();
    filter->name = task->name;
    // Only the day's deals are asked for, which keeps the number of requests small and
    // predictable.
    filter->real_deal = true;
    filter->output_path = dir.file("out");
    auto client = std::make_shared<EQDClient>();
    client->url = url;
    // User and password have to match the defaults of EqdStandIn, or the login is answered with
    // 401.
    client->user_name = "eqd.user";
    client->password = Crypt::encrypt("Eqd-pass-1");
    client->limit_period = 0;
    filter->client = client;
    task->filter = filter;
    task->timer_param = std::make_shared<TimerParam>();
    task->timer_param->repeated_pattern = RepeatedPatternOnce;
    dir.write("task.xml", SerializeXML::dump({task}));
    TaskRun run;
    // Variables written before the command apply to this one process and leave the test's own
    // environment alone.
    run.status = dir.run(env + " '" + std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin' > console.txt 2>&1");
    run.console = read_all(dir.path() / "console.txt");
    if (fs::exists(dir.path() / "logs/task.log")) run.file_log = read_all(dir.path() / "logs/task.log");
    const fs::path out = dir.path() / "out/当日成交/甲_CNY_ABC-当日成交.csv";
    // The file is in the system charset and is decoded to UTF-8 so that it can be compared with
    // the literals in the tests.
    if (fs::exists(out)) run.console += "\nFILE:" + decode_text(read_all(out), system_charset(), true);
    return run;
}

std::string proxy_log() { return read_all(std::filesystem::path(TAVRIN_PROXY_LOG_DIR) / "open.log"); }

// The MD5 digest is searched for along with the plain password, because the digest is what the
// login sends and is enough to log in with.
void expect_no_secret(const TaskRun& run)
{
    const std::string digest = QCryptographicHash::hash("Eqd-pass-1", QCryptographicHash::Md5).toHex().toStdString();
    for (const std::string& secret : {std::string("Eqd-pass-1"), digest, std::string("tok-1")}) {
        EXPECT_EQ(run.file_log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(run.console.find(secret), std::string::npos) << secret;
    }
}

}  // namespace

TEST(EQDConsole, DirectAndThroughTheProxyTheTaskWritesItsFileAndLogsNoSecret)
{
    EqdStandIn service;
    service.contracts = {R"({"CONTRACT_ID":"ABCSWAP1DEF20200101","CUST_NAME":"甲"})"};
    // The record is kept as raw JSON text, so 10.50 must reach the CSV with its final zero. The
    // type S is written as 卖出.
    service.deals["ABCSWAP1DEF20200101"] = {R"({"DEAL_ID":"D1","TRADE_TYPE":"S","DEAL_PRICE":10.50})"};
    // Empty values override any proxy settings of the machine that runs the tests, which could
    // otherwise redirect the direct run.
    const std::string no_proxy_env = "https_proxy= http_proxy= HTTPS_PROXY= HTTP_PROXY= no_proxy= NO_PROXY=";

    const TaskRun direct = run_task(service.url(), no_proxy_env);
    EXPECT_EQ(direct.status, 0);
    EXPECT_NE(direct.console.find("EQD任务结束：EQD成交"), std::string::npos) << direct.console;
    EXPECT_NE(direct.console.find("FILE:成交编号,买卖方向,成交价格\r\nD1,卖出,10.50\r\n"), std::string::npos)
        << direct.console;
    // The masked header lines prove that the requests were really logged. Without them, the search
    // for secrets would also pass on an empty log.
    EXPECT_NE(direct.file_log.find("USER_PWD: ******"), std::string::npos) << direct.file_log;
    EXPECT_NE(direct.file_log.find("Authorization: ******"), std::string::npos);
    expect_no_secret(direct);
    const size_t direct_requests = service.requests().size();
    EXPECT_EQ(direct_requests, 3u);  // login, contracts, one short page of deals

    // through the proxy: Qt never proxies 127.x, so the service is named 0.0.0.0
    std::string url = service.url();
    url.replace(url.find("127.0.0.1"), 9, "0.0.0.0");
    const TaskRun proxied =
        run_task(url, "https_proxy=http://127.0.0.1:" + std::to_string(TAVRIN_PROXY_PORT) + " no_proxy= NO_PROXY=");
    EXPECT_NE(proxied.console.find("FILE:成交编号"), std::string::npos) << proxied.console;
    // The proxy is a separate process, so it gets a moment to write its log before that is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(proxy_log().find("CONNECT 0.0.0.0:" + std::to_string(service.port())), std::string::npos) << proxy_log();
    EXPECT_GT(service.requests().size(), direct_requests);
    expect_no_secret(proxied);
}

TEST(EQDConsole, AnUntrustedCertificateIsAConnectFailure)
{
    EqdStandIn service("wrong");
    const TaskRun run = run_task(service.url(), "https_proxy= no_proxy=");
    EXPECT_NE(run.console.find("连接失败，请确认vpn及服务器地址是否正确!"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("登陆失败！"), std::string::npos);
    EXPECT_TRUE(service.requests().empty());
}
