// The Exchange client against the EWS stand-in (ews_standin.h) on the HTTPS port of a
// loopback address of its own: which attachments land where, the folders it reads, the scan
// window, both logins, a refused certificate, and a console-mode run of an Exchange task.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client_exchange.h"
#include "collectors/mail/mail_kind.h"
#include "ews_standin.h"
#include "model/crypt.h"
#include "model/task.h"
#include "platform/uuid.h"
#include "support/base64.h"
#include "support/log_capture.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/fs.h"

using namespace tavrin;
using tavrin::test::b64;
using tavrin::test::EwsFolder;
using tavrin::test::EwsItem;
using tavrin::test::EwsStandIn;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

const std::string address = TAVRIN_EWS_ADDRESS;
const std::string password = "Ews-pass-1";

// A test CA, a server certificate for the address, and one for another name.
struct Certificates {
    fs::path dir;
    // Builds one bash script that makes the CA and then loops over two name:san pairs. "${n%%:*}"
    // cuts from the first colon on and "${n#*:}" drops everything up to it, so
    // "wrong:DNS:other.example" gives the name "wrong" and the subjectAltName "DNS:other.example".
    // Both certificates are signed by the same CA, and "set -e" turns a failing openssl step into
    // a non-zero exit status.
    Certificates()
    {
        dir = fs::temp_directory_path() / ("tavrin-ews-" + platform::new_time_uuid());
        fs::create_directories(dir);
        const std::string d = dir.string();
        const std::string script =
            "set -e; cd '" + d +
            "'; "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tavrin EWS test CA' -keyout ca.key -out "
            "ca.pem; "
            "for n in right:IP:" +
            address +
            " wrong:DNS:other.example; do name=${n%%:*}; san=${n#*:}; "
            "openssl req -newkey rsa:2048 -nodes -subj \"/CN=$name\" -keyout $name.key -out $name.csr; "
            "printf 'subjectAltName=%s\\n' \"$san\" > $name.ext; "
            "openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $name.ext -out "
            "$name.pem; "
            "done";
        // std::system hands the text to a shell that expands double-quoted text before bash sees
        // it. Without the escaping, $name and $san would already be replaced there, where they are
        // not set. The output is discarded, so the exit status is the only sign of failure.
        if (std::system(("bash -c \"" + escape(script) + "\" >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificates");
    }
    ~Certificates() { fs::remove_all(dir); }
    // Puts a backslash before the four characters that stay special inside shell double quotes, so
    // "$name" in quotes becomes \"\$name\" and reaches bash unchanged.
    static std::string escape(const std::string& s)
    {
        std::string out;
        for (char c : s) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
            out += c;
        }
        return out;
    }
};

// The function-local static makes the certificates on the first call and shares them for the rest
// of the process; the directory is removed when the program exits. Should the constructor throw,
// the next call tries again.
const Certificates& certificates()
{
    static Certificates c;
    return c;
}

// Returns a server that is configured but not yet listening: the tests fill in items and flags
// first and then call start(). It is held by pointer because EwsStandIn cannot be copied.
std::unique_ptr<EwsStandIn> stand_in(bool right_certificate = true)
{
    const auto& c = certificates();
    const std::string name = right_certificate ? "right" : "wrong";
    auto s = std::make_unique<EwsStandIn>(address, 443, (c.dir / (name + ".pem")).string(),
                                          (c.dir / (name + ".key")).string());
    // Only "f-inbox" and "f-sub" count as mail folders. "f-journal" has the plain Folder element
    // and differs only in its folder class, so a client that looked at the element alone would
    // wrongly read it.
    s->folders = {{"f-inbox", "收件箱"},
                  {"f-cal", "日历", "CalendarFolder", "IPF.Appointment"},
                  {"f-contacts", "联系人", "ContactsFolder", "IPF.Contact"},
                  {"f-tasks", "任务", "TasksFolder", "IPF.Task"},
                  {"f-sub", "估值", "Folder", "IPF.Note"},
                  {"f-journal", "日记", "Folder", "IPF.Journal"}};
    s->mailbox = "ews.reader@example.com";
    return s;
}

// The Date header's value for a mail written now, by the test's clock, in UTC+8.
std::string date_now() { return tavrin::test::mail_date_days_ago(0); }

// Builds a multipart mail with one base64 attachment per pair. Its Date header says today whatever
// time the item is given, so an item with an old received time can only be left out because of
// that time.
std::string message(const std::string& subject, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string m = "Date: " + date_now() + "\r\nSubject: =?UTF-8?B?" + b64(subject) +
                    "?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                    "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
    for (const auto& [name, content] : files)
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"=?UTF-8?B?" +
             b64(name) + "?=\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64(content) + "\r\n";
    return m + "--b--\r\n";
}

// An 8-bit mail: subject and attachment name in raw GBK bytes.
std::string gbk_message(const std::string& subject, const std::string& file, const std::string& content)
{
    return "Date: " + date_now() + "\r\nSubject: " + encode_text(subject, "GBK", true) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
           "Content-Type: text/plain; charset=GBK\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           encode_text("见附件", "GBK", true) + "\r\n--b\r\nContent-Type: application/octet-stream; name=\"" +
           encode_text(file, "GBK", true) + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64(content) +
           "\r\n--b--\r\n";
}

EwsItem item(std::string id, std::string folder, sys_seconds received, std::string mime, bool has_attachments = true,
             std::string body = "")
{
    return EwsItem{std::move(id), std::move(folder), received, has_attachments, std::move(mime), std::move(body)};
}

sys_seconds now() { return floor<seconds>(system_clock::now()); }

// Local midnight `days_back` days before today.
sys_seconds local_midnight(int days_back)
{
    // mktime normalises a day of the month that is zero or negative: on 2 March, three days back
    // gives day -1, which becomes 27 February in a 28-day year. tm_isdst = -1 lets it work out
    // whether summer time held on that day instead of reusing today's setting.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday -= days_back;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return sys_seconds{seconds{std::mktime(&tm)}};
}

// The client holds its password in the form Crypt::encrypt gives, not as plain text, so a test
// that wants a failing login passes the wrong plain text here.
std::shared_ptr<MailClientExchange> client(const std::string& user, const std::string& pass = password)
{
    auto c = std::make_shared<MailClientExchange>();
    c->address = address;
    c->user = user;
    c->password = Crypt::encrypt(pass);
    return c;
}

// Attachments whose name contains 估值表 go to "out", and the subject is left out of the matching. A
// zero retry_pause spares the retry test the two-minute sleep that its log line announces.
std::shared_ptr<FilterMail> task(const std::string& name, std::shared_ptr<MailClient> c, int start_day = 1)
{
    auto f = std::make_shared<FilterMail>();
    f->name = name;
    f->client = std::move(c);
    f->start_day = start_day;
    f->by_subject = false;
    f->filter_conditions = {std::make_shared<ConditionMail>("估值表", "", "", "", "out")};
    f->retry_pause = milliseconds(0);
    return f;
}

void trust_test_ca(const TempDir& dir)
{
    dir.write("config/SYS.INI",
              "[GUI]\nconsole = True\n[SYS]\nCA_FILE = " + (certificates().dir / "ca.pem").string() + "\n");
}

// Gives an empty list for a folder that does not exist. The sort is needed because
// directory_iterator returns entries in no fixed order, while the tests compare whole vectors.
std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(path_text(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

std::string utc_text(sys_seconds t)
{
    const std::time_t v = system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&v, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

TEST(ExchangeServer, NtlmLoginSavesTheAttachmentsOfEveryMailFolderOnce)
{
    TempDir dir(true);
    trust_test_ca(dir);
    fs::create_directories(dir.path() / "out");
    auto server = stand_in();
    const auto t = now();
    // Each item that must be skipped fails for one reason only, since its attachment name would
    // match: "old" by its received time, "bare" by its has_attachments flag although its MIME
    // holds a file, and "cal" by its folder. "i5" has no MIME content at all and must not stop
    // "i4" in the same folder from being saved.
    server->items = {
        item("i1", "f-inbox", t - seconds(60), message("日报", {{"估值表A.xls", "A"}})),
        item("i2", "f-inbox", t - seconds(120), message("日报", {{"估值表B.xls", "B"}, {"other.doc", "x"}})),
        item("i3", "f-inbox", t - seconds(180), message("日报", {{"估值表C.xls", "C"}})),  // the second page
        item("i4", "f-sub", t - seconds(30), gbk_message("八位邮件", "估值表G.xls", "G")),
        item("i5", "f-sub", t - seconds(40), "", true, "only a body"),
        item("old", "f-inbox", local_midnight(3), message("旧", {{"估值表旧.xls", "O"}})),
        item("bare", "f-inbox", t - seconds(10), message("无附件", {{"估值表N.xls", "N"}}), false),
        item("cal", "f-cal", t - seconds(10), message("会议", {{"估值表M.xls", "M"}})),
    };
    server->start();
    auto f = task("交易所邮件", client("OPS\\ews.reader@example.com"));
    LogCapture logs;
    f->execute({});
    std::string all;
    for (const auto& r : logs.records()) all += r.message + "\n";
    EXPECT_EQ(files_in(dir.path() / "out"),
              (std::vector<std::string>{"估值表A.xls", "估值表B.xls", "估值表C.xls", "估值表G.xls"}))
        << all;
    EXPECT_EQ(read_all(dir.path() / "out/估值表G.xls"), "G");
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "用户[OPS\\ews.reader@example.com]登陆成功!")) << all;
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "退出邮箱连接"));
    const auto journal = server->journal();
    std::vector<std::string> asked;
    // "FindItem " is 9 characters long, so the folder name runs from offset 9 to the next space;
    // "FindItem 估值 <start> <end>" yields "估值". This works only while folder names contain no
    // space.
    for (const auto& j : journal)
        if (j.rfind("FindItem ", 0) == 0) asked.push_back(j.substr(9, j.find(' ', 9) - 9));
    // mail folders only, the inbox twice (two pages)
    EXPECT_EQ(asked, (std::vector<std::string>{"收件箱", "收件箱", "估值"}));
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "FindFolder"), 3);  // six folders, two per page
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "401"), 0);
    EXPECT_NE(all.find("扫描信箱 [估值] 在 ["), std::string::npos) << all;
    EXPECT_EQ(all.find("扫描信箱 [日历]"), std::string::npos) << all;
    // The record is named after the task and lists the saved paths. The second run below has to
    // use the same task name to find it.
    const std::string record = read_all(dir.path() / "config/download_info/交易所邮件.txt");
    EXPECT_NE(record.find("\"out/估值表A.xls\""), std::string::npos) << record;

    // a second run saves nothing again; nothing but the task file holds the password
    fs::remove(dir.path() / "out/估值表A.xls");
    // The saved file was deleted first, so its absence afterwards shows that the download record
    // decides what is skipped, not the presence of the file on disk.
    task("交易所邮件", client("OPS\\ews.reader@example.com"))->execute({});
    EXPECT_FALSE(fs::exists(dir.path() / "out/估值表A.xls"));
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(read_all(e.path()).find(password), std::string::npos) << e.path();
        }
    }
    EXPECT_EQ(server->received_text().find(password), std::string::npos);
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find(password), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("Authorization"), std::string::npos) << r.message;
    }
}

TEST(ExchangeServer, PagingThatNeverEndsIsStoppedAtThePageLimit)
{
    // Each round makes one of the two operations endless. Otherwise the six folders need three
    // pages and the single mail needs one, so the limit of 5 can be reached only through the
    // endless flag.
    for (const bool folders : {true, false}) {
        SCOPED_TRACE(folders ? "FindFolder" : "FindItem");
        TempDir dir(true);
        dir.write("config/SYS.INI", "[GUI]\nconsole = True\n[SYS]\nMAX_PAGES = 5\nCA_FILE = " +
                                        (certificates().dir / "ca.pem").string() + "\n");
        fs::create_directories(dir.path() / "out");
        auto server = stand_in();
        server->items = {item("i1", "f-inbox", now() - seconds(60), message("日报", {{"估值表A.xls", "A"}}))};
        (folders ? server->endless_folder_pages : server->endless_item_pages) = true;
        server->start();
        auto f = task("交易所邮件", client("OPS\\ews.reader@example.com"));
        LogCapture logs;
        f->execute({});
        const auto journal = server->journal();
        const char* operation = folders ? "FindFolder" : "FindItem 收件箱";
        // The rfind with position 0 is a prefix test, needed because a FindItem entry goes on with
        // the window's bounds. Naming the inbox keeps the queries for the other mail folder out of
        // the count.
        EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                                [&](const std::string& j) { return j.rfind(operation, 0) == 0; }),
                  5);
        std::string all;
        for (const auto& r : logs.records()) all += r.message + "\n";
        EXPECT_NE(all.find(std::string(folders ? "FindFolder" : "FindItem") + ": 超过5页，停止分页，本次查询不完整"),
                  std::string::npos)
            << all;
    }
}

// Start day 0 gives a window from local midnight to 23:59:59, sent in UTC. At UTC+8 that is
// 16:00:00Z of the previous day to 15:59:59Z.
TEST(ExchangeServer, StartDayZeroAsksForTodayInLocalTime)
{
    TempDir dir(true);
    trust_test_ca(dir);
    fs::create_directories(dir.path() / "out");
    auto server = stand_in();
    const auto midnight = local_midnight(0);
    // These items sit on the edges of the window. The start is included, so midnight itself is
    // saved while one second earlier is not; the end is excluded, so 23:59:58 is saved and
    // 23:59:59 is not.
    server->items = {
        item("at-midnight", "f-inbox", midnight, message("a", {{"估值表0.xls", "0"}})),
        item("last-second", "f-inbox", midnight + hours(23) + minutes(59) + seconds(59),
             message("b", {{"估值表L.xls", "L"}})),
        item("before-end", "f-inbox", midnight + hours(23) + minutes(59) + seconds(58),
             message("c", {{"估值表E.xls", "E"}})),
        item("yesterday", "f-inbox", midnight - seconds(1), message("d", {{"估值表Y.xls", "Y"}})),
    };
    server->start();
    task("today", client("OPS\\ews.reader@example.com"), 0)->execute({});
    EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"估值表0.xls", "估值表E.xls"}));
    const std::string window = utc_text(midnight) + " " + utc_text(midnight + hours(23) + minutes(59) + seconds(59));
    const auto journal = server->journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "FindItem 收件箱 " + window), journal.end());
}

TEST(ExchangeServer, BasicLoginUsesTheNameBeforeTheAtSignAndTheWholeTextAsMailbox)
{
    TempDir dir(true);
    trust_test_ca(dir);
    auto server = stand_in();
    server->auth = EwsStandIn::Auth::Basic;
    server->user = "ews.reader";
    server->items = {item("i1", "f-inbox", now() - seconds(5), message("x", {{"估值表.xls", "V"}}))};
    server->start();
    fs::create_directories(dir.path() / "out");
    task("basic", client("ews.reader@example.com"))->execute({});
    EXPECT_EQ(read_all(dir.path() / "out/估值表.xls"), "V");

    // wrong password, and a mailbox that does not open
    for (auto [user, pass] : {std::pair<std::string, std::string>{"ews.reader@example.com", "wrong"},
                              {"ews.reader@other.example", password}}) {
        // The first pair fails at authentication. The second has the right name before the at sign
        // and the right password, so it logs in and fails only because its mailbox does not open.
        auto c = client(user, pass);
        LogCapture logs;
        // connect() succeeds even for a login that will be refused; the failure appears in
        // login(), which logs exactly one error for it.
        ASSERT_TRUE(c->connect());
        EXPECT_FALSE(c->login());
        const auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("用户[" + user + "]登陆失败!", 0), 0u) << errors[0];
    }
    const auto journal = server->journal();
    // Three logins reached this server: the task's and the two above. Only the wrong password
    // counts as refused, as the unknown mailbox fails after authentication.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "401"), 1);
}

TEST(ExchangeServer, ACertificateThatDoesNotNameTheServerIsRefused)
{
    TempDir dir(true);
    trust_test_ca(dir);
    // The "wrong" certificate comes from the same trusted CA, so the name mismatch is the only
    // ground for refusing it.
    auto server = stand_in(false);
    server->start();
    auto c = client("OPS\\ews.reader@example.com");
    LogCapture logs;
    ASSERT_TRUE(c->connect());
    EXPECT_FALSE(c->login());
    const auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 1u);
    // A refused certificate is reported as a failed connection to the server, not as a failed
    // login of the user, although it is login() that returns false.
    EXPECT_EQ(errors[0].rfind("连接服务器[" + address + "]失败!", 0), 0u) << errors[0];
    // An empty journal shows that the client gave up before any operation or login attempt was
    // served.
    EXPECT_TRUE(server->journal().empty());
}

TEST(ExchangeServer, NoServerIsABrokenConnectionThatTheTaskRetries)
{
    TempDir dir(true);
    trust_test_ca(dir);
    auto c = client("ews.reader");
    c->retry_num = 1;
    LogCapture logs;
    task("none", c)->execute({});
    EXPECT_EQ(logs.count("服务器连接中断，休眠两分钟后重试。"), 2u);
}

TEST(ExchangeServer, ConsoleModeRunsAnExchangeTask)
{
    TempDir dir;
    trust_test_ca(dir);
    fs::create_directories(dir.path() / "out");
    auto server = stand_in();
    server->items = {item("i1", "f-sub", now() - seconds(5), message("x", {{"估值表.xls", "V"}}))};
    server->start();
    auto t = std::make_shared<Task>();
    t->name = "交易所";
    t->type = TaskTypeMail;
    t->filter = task("交易所", client("OPS\\ews.reader@example.com"));
    t->timer_param = std::make_shared<TimerParam>();
    // The test waits for the program's exit status, so the task is set to run once.
    t->timer_param->repeated_pattern = RepeatedPatternOnce;
    dir.write("task.xml", SerializeXML::dump({t}));
    // The server must be listening and task.xml written before this call, because it returns only
    // when the program has ended.
    ASSERT_EQ(dir.run("'" + std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin' > console.txt 2>&1"), 0);
    const std::string console = read_all(dir.path() / "console.txt");
    EXPECT_EQ(read_all(dir.path() / "out/估值表.xls"), "V") << console;
    EXPECT_NE(console.find("邮箱任务结束: 交易所"), std::string::npos) << console;
    EXPECT_EQ(console.find(password), std::string::npos);
}
