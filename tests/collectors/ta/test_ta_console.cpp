// A TA task run by the program in console mode against the stand-in custodian: directly and
// through a real HTTP proxy named by https_proxy, a wrong key, an untrusted certificate; the
// DEBUG file log holds neither the key nor the token.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "collectors/ta/filter_ta.h"
#include "collectors/ta/ta_kind.h"
#include "collectors/ta/ta_standin.h"
#include "model/crypt.h"
#include "model/task.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using namespace tavrin::test;
namespace fs = std::filesystem;

namespace {

struct TaskRun {
    std::string console, file_log, csv;
    bool workbook = false;
};

TaskRun run_task(const std::string& url, const std::string& key, const std::string& env)
{
    TempDir dir;
    dir.write("config/TA/ta_api_zxtg.json",
              read_all(std::string(TAVRIN_TEST_SOURCE_DIR) + "/../config/TA/ta_api_zxtg.json"));
    dir.write("config/SYS.INI",
              "[GUI]\nconsole = True\n[SYS]\nFILE_OUT_DATE_DAY = 0\nCA_FILE = " + test_certificates().ca() + "\n");
    write_debug_task_log_conf(dir);
    fs::create_directories(dir.path() / "out");
    auto task = std::make_shared<Task>();
    task->name = "TA份额";
    task->type = TaskTypeTA;
    auto filter = std::make_shared<FilterTA>();
    filter->name = task->name;
    filter->query_api = {"份额余额查询"};
    filter->output_path = dir.file("out");
    auto client = std::make_shared<ClientZXTG>();
    client->url = url;
    client->consumer_auth = Crypt::encrypt(key);
    client->rate_limit_second = 0;
    filter->client = client;
    task->filter = filter;
    task->timer_param = std::make_shared<TimerParam>();
    task->timer_param->repeated_pattern = RepeatedPatternOnce;
    dir.write("task.xml", SerializeXML::dump({task}));
    TaskRun run;
    // The assignments in env stand before the command, so they reach this one process and leave
    // the test's own environment alone. Redirecting stdout first and then 2>&1 sends both streams
    // to console.txt.
    dir.run(env + " '" + std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin' > console.txt 2>&1");
    run.console = read_all(dir.path() / "console.txt");
    if (fs::exists(dir.path() / "logs/task.log")) run.file_log = read_all(dir.path() / "logs/task.log");
    // F001 is the fundCode of the record the first test serves; a record of another fund would not
    // be found under this name.
    const fs::path csv = dir.path() / "out/份额余额查询/-F001--份额余额查询.csv";
    if (fs::exists(csv)) run.csv = decode_text(read_all(csv), system_charset(), true);
    run.workbook = fs::exists(dir.path() / "out/-F001-.xlsx");
    return run;
}

std::string proxy_log() { return read_all(std::filesystem::path(TAVRIN_PROXY_LOG_DIR) / "open.log"); }

void expect_no_secret(const TaskRun& run)
{
    for (const char* secret : {"Ta-key-1", "ta-tok-1", "ta-tok-2"}) {
        EXPECT_EQ(run.file_log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(run.console.find(secret), std::string::npos) << secret;
    }
}

}  // namespace

TEST(TAConsole, DirectAndThroughTheProxyTheTaskWritesItsFilesAndLogsNoSecret)
{
    TaStandIn service;
    service.records["/v1/ta/share/balance"] = {R"({"fundCode":"F001","custNo":"C1","shares":10.00})"};
    // Blank values override proxy settings inherited from the machine, which could otherwise
    // divert the direct run.
    const TaskRun direct = run_task(service.url(), "Ta-key-1", "https_proxy= http_proxy= no_proxy= NO_PROXY=");
    EXPECT_NE(direct.console.find("TA任务结束：TA份额"), std::string::npos) << direct.console;
    EXPECT_EQ(direct.csv, "基金代码,客户编号,份额\r\nF001,C1,10.00\r\n");
    EXPECT_TRUE(direct.workbook);
    // The masked headers must be present: they show that headers were logged at all, so finding no
    // secret means something.
    EXPECT_NE(direct.file_log.find("consumerAuth: ******"), std::string::npos) << direct.file_log;
    EXPECT_NE(direct.file_log.find("Authorization: ******"), std::string::npos);
    expect_no_secret(direct);

    std::string url = service.url();
    url.replace(url.find("127.0.0.1"), 9, "0.0.0.0");
    const size_t before = service.requests().size();
    const TaskRun proxied =
        run_task(url, "Ta-key-1", "https_proxy=http://127.0.0.1:" + std::to_string(TAVRIN_PROXY_PORT) + " no_proxy=");
    EXPECT_EQ(proxied.csv, direct.csv);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(proxy_log().find("CONNECT 0.0.0.0:" + std::to_string(service.port())), std::string::npos);
    EXPECT_GT(service.requests().size(), before);
    expect_no_secret(proxied);
}

TEST(TAConsole, AWrongKeyAndAnUntrustedCertificateEndTheRun)
{
    TaStandIn service;
    const TaskRun wrong_key = run_task(service.url(), "wrong", "https_proxy= no_proxy=");
    EXPECT_NE(wrong_key.console.find("登陆失败！401 Unauthorized"), std::string::npos) << wrong_key.console;
    TaStandIn untrusted("wrong");
    const TaskRun refused = run_task(untrusted.url(), "Ta-key-1", "https_proxy= no_proxy=");
    EXPECT_NE(refused.console.find("连接失败，请确认vpn及服务器地址是否正确!"), std::string::npos) << refused.console;
    EXPECT_TRUE(untrusted.requests().empty());
}
