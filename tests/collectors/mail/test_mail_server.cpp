// The Mail task against a real Dovecot (scripts/test-dovecot.sh): POP3 and IMAP, plain and
// TLS, which attachments land where, the download record, a second run, and the failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client_imap.h"
#include "collectors/mail/mail_client_pop3.h"
#include "model/crypt.h"
#include "support/base64.h"
#include "support/log_capture.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/text.h"

using namespace tavrin;
using tavrin::test::b64;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string address = TAVRIN_MAIL_ADDRESS;
const fs::path dovecot = TAVRIN_DOVECOT_DIR;
const std::string password = "Mail-pass-1";

// An RFC 5322 date `days_ago` days before now, in UTC+8.
std::string date_days_ago(int days_ago) { return tavrin::test::mail_date_days_ago(days_ago); }

// The calendar day, YYYY-MM-DD, in UTC+8 of `days_ago` days before now.
std::string day_days_ago(int days_ago)
{
    using namespace std::chrono;
    // The eight hours are added before the cut to whole days, so the day changes at midnight in
    // UTC+8: at 20:00 UTC on 1 July the sum is 04:00 on 2 July, and the result is 2 July.
    const year_month_day ymd{floor<days>(floor<seconds>(system_clock::now()) - days(days_ago) + hours(8))};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// An IMAP INTERNALDATE of now, in UTC+8.
std::string internal_date_now()
{
    std::string d = date_days_ago(0);  // "DD Mon YYYY HH:MM:SS +0800"
    // Positions 2 and 6 are the two spaces round the month name, which holds because the day has
    // two digits: "05 Mar 2021" becomes "05-Mar-2021", the form IMAP uses.
    d[2] = '-';
    d[6] = '-';
    return d;
}

// Subject and file names go out as base64 encoded words and the contents as base64, so Chinese
// text and binary data travel as plain ASCII lines. An empty date leaves the Date header out
// altogether, which the undated mail of the folder test relies on.
std::string message(const std::string& subject, const std::string& date,
                    const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string m;
    if (!date.empty()) m += "Date: " + date + "\r\n";
    m += "Subject: =?UTF-8?B?" + b64(subject) +
         "?=\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
    for (const auto& [name, content] : files)
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"=?UTF-8?B?" +
             b64(name) + "?=\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64(content) + "\r\n";
    return m + "--b--\r\n";
}

// A mailbox of its own on the server for one test (any user name logs in with the password).
struct Mailbox {
    std::string user;
    fs::path maildir;
    int serial = 0;

    explicit Mailbox(const std::string& name) : user(name)
    {
        maildir = dovecot / "home" / user / "Maildir";
        // The whole home folder goes, not just the mail, so that messages and server files left by
        // an earlier run cannot change the result.
        fs::remove_all(maildir.parent_path());
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
        open_up();
    }
    // A message in a folder ("" for the inbox), with the server's arrival time.
    void deliver(const std::string& folder, const std::string& text, std::time_t arrived = std::time(nullptr))
    {
        // Dovecot's Maildir layout keeps a subfolder as a dot-named directory inside the inbox:
        // "Sent Items" lies in Maildir/.Sent Items.
        const fs::path box = folder.empty() ? maildir : maildir / ("." + folder);
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
        // The message goes straight into cur with an empty flag list after ":2,", so it starts
        // unread; a server that marks it as seen would add an S there.
        const fs::path file = box / "cur" / (std::to_string(arrived) + "." + std::to_string(++serial) + ".test:2,");
        std::ofstream(file, std::ios::binary) << text;
        // Dovecot gives a maildir file's modification time as the arrival time, so it is set after
        // the text is written; the temporary stream above has already closed the file by then, and
        // a later write would move the time to now.
        struct timespec times[2] = {{arrived, 0}, {arrived, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        open_up();
    }
    // The server's mail user writes its index files beside the mail.
    void open_up() const
    {
        for (const auto& e : fs::recursive_directory_iterator(maildir.parent_path()))
            fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
        fs::permissions(maildir.parent_path(), fs::perms::all);
    }
};

// Builds a client for one login; a kind other than POP3 gives IMAP. The password goes in protected
// form, so a search for the clear text in logs and files is a real check.
std::shared_ptr<MailClient> client(int kind, const std::string& user, bool ssl, const std::string& pass = password)
{
    std::shared_ptr<MailClient> c;
    if (kind == MailProtoTypePOP3) c = std::make_shared<MailClientPOP3>();
    else c = std::make_shared<MailClientIMAP>();
    c->address = address;
    c->user = user;
    c->password = Crypt::encrypt(pass);
    c->use_ssl = ssl;
    c->port = 1995;  // not used: the standard port is
    return c;
}

// Two rows share the task: mails with 估值表 go to out under unchanged names, and those with 日报 go to
// daily with the prefix D_, unless 周报 turns up. The task name also picks the record file, so two
// tasks of one name in one folder share their download history.
std::shared_ptr<FilterMail> task(const std::string& name, std::shared_ptr<MailClient> c)
{
    auto f = std::make_shared<FilterMail>();
    f->name = name;
    f->client = std::move(c);
    f->start_day = 1;
    f->filter_conditions = {std::make_shared<ConditionMail>("估值表", "", "", "", "out"),
                            std::make_shared<ConditionMail>("日报", "周报", "D_", "", "daily")};
    f->retry_pause = std::chrono::milliseconds(0);
    return f;
}

// Has to run before the first TLS connection that should succeed, because the server's certificate
// is checked against this CA file.
void trust_test_ca(const TempDir& dir)
{
    dir.write("config/SYS.INI", "[SYS]\nCA_FILE = " + (dovecot / "ca.pem").string() + "\n");
}

std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(path_text(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Each combination gets a mailbox with one mail from before the window and two from today. After
// the first run the saved file is deleted, so that its absence after the second run proves that
// the record, and not a file already on disk, held the save back.
TEST(MailServer, BothProtocolsPlainAndTlsSaveTheWindowsAttachmentsOnce)
{
    struct Case {
        const char* user;
        int kind;
        bool ssl;
    } cases[] = {{"pop-plain", MailProtoTypePOP3, false},
                 {"pop-tls", MailProtoTypePOP3, true},
                 {"imap-plain", MailProtoTypeIMAP, false},
                 {"imap-tls", MailProtoTypeIMAP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        TempDir dir(true);
        trust_test_ca(dir);
        fs::create_directories(dir.path() / "out");
        fs::create_directories(dir.path() / "daily");
        Mailbox box(c.user);
        // Both the Date header and the arrival time lie three days back, outside the one-day
        // window, so this mail is out whichever of the two the protocol's walk goes by.
        box.deliver("", message("估值表 甲基金", date_days_ago(3), {{"old估值表.xls", "old"}}),
                    std::time(nullptr) - 3 * 86400);
        box.deliver("", message("估值表 甲基金", date_days_ago(0), {{"估值表.xls", "V"}, {"readme.doc", "x"}}));
        box.deliver("", message("日报", date_days_ago(0), {{"日报.csv", "D"}, {"周报.csv", "W"}}));
        auto f = task(std::string("t-") + c.user, client(c.kind, c.user, c.ssl));
        LogCapture logs;
        f->execute({});
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "连接服务器[" + address + "]成功!"));
        std::string all;
        for (const auto& r : logs.records()) all += r.message + "\n";
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "用户[" + std::string(c.user) + "]登陆成功!")) << all;
        EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"估值表.xls"}));
        EXPECT_EQ(read_all(dir.path() / "out/估值表.xls"), "V");
        // the dismiss word 周报 is in the attachment's name only, and by subject and name together it rejects
        EXPECT_EQ(files_in(dir.path() / "daily"), (std::vector<std::string>{"D_日报.csv"}));
        const std::string record = read_all(dir.path() / ("config/download_info/t-" + std::string(c.user) + ".txt"));
        EXPECT_NE(record.find("\"out/估值表.xls\""), std::string::npos) << record;
        EXPECT_EQ(record.find("old估值表"), std::string::npos) << record;
        for (const auto& r : logs.records()) {
            EXPECT_EQ(r.message.find(password), std::string::npos) << r.message;
        }

        // a second run in a new worker saves nothing again
        fs::remove(dir.path() / "out/估值表.xls");
        // A new task object of the same name starts with nothing in memory but finds the record
        // file of the first run.
        auto again = task(std::string("t-") + c.user, client(c.kind, c.user, c.ssl));
        LogCapture second;
        again->execute({});
        EXPECT_FALSE(fs::exists(dir.path() / "out/估值表.xls"));
        EXPECT_TRUE(second.contains(log4cplus::INFO_LOG_LEVEL, "邮箱任务结束: t-" + std::string(c.user)));

        // nothing but the task file may hold the password
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            if (e.is_regular_file()) {
                EXPECT_EQ(read_all(e.path()).find(password), std::string::npos) << e.path();
            }
        }
    }
}

// Two failures at different stages: with no trusted CA the attempt ends at the connection, and
// with the CA in place it gets through TLS and ends at the login.
TEST(MailServer, AnUntrustedCertificateAndAWrongPasswordFailTheAttempt)
{
    Mailbox box("refused");
    box.deliver("", message("估值表", date_days_ago(0), {{"估值表.xls", "V"}}));
    for (int kind : {MailProtoTypePOP3, MailProtoTypeIMAP}) {
        TempDir dir(true);  // no CA_FILE: the test CA is not trusted
        fs::create_directories(dir.path() / "out");
        LogCapture logs;
        task("untrusted", client(kind, "refused", true))->execute({});
        bool failed = false;
        for (const auto& m : logs.messages(log4cplus::ERROR_LOG_LEVEL))
            failed |= m.rfind("连接服务器[" + address + "]失败!", 0) == 0;
        EXPECT_TRUE(failed) << kind;
        EXPECT_TRUE(files_in(dir.path() / "out").empty());

        trust_test_ca(dir);
        LogCapture wrong;
        auto c = client(kind, "refused", true, "not-the-password");
        // One retry means two attempts at most: the connection line below is counted twice because
        // a refused login is followed by a fresh connection.
        c->retry_num = 1;
        task("wrong", c)->execute({});
        EXPECT_EQ(wrong.count("连接服务器[" + address + "]成功!"), 2u) << kind;  // two attempts
        bool refused = false;
        for (const auto& m : wrong.messages(log4cplus::ERROR_LOG_LEVEL))
            refused |= m.rfind("用户[refused]登陆失败!", 0) == 0;
        EXPECT_TRUE(refused) << kind;
        EXPECT_TRUE(files_in(dir.path() / "out").empty());
    }
}

// Three messages cover the inbox, a subfolder and a mail with no Date header; the last is dated by
// its arrival, which is now, and so falls into the window.
TEST(MailServer, ImapWalksEveryFolderReadOnlyAndDatesMailWithoutADateByArrival)
{
    TempDir dir(true);
    trust_test_ca(dir);
    fs::create_directories(dir.path() / "out");
    Mailbox box("folders");
    box.deliver("", message("估值表 inbox", date_days_ago(0), {{"a估值表.xls", "A"}}));
    box.deliver("Sent Items", message("估值表 sent", date_days_ago(0), {{"b估值表.xls", "B"}}));
    box.deliver("", message("估值表 undated", "", {{"c估值表.xls", "C"}}));
    auto f = task("folders", client(MailProtoTypeIMAP, "folders", false));
    LogCapture logs;
    f->execute({});
    EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"a估值表.xls", "b估值表.xls", "c估值表.xls"}));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "扫描文件夹[Sent Items]"));
    // read-only: no message got the \Seen flag
    for (const auto& e : fs::recursive_directory_iterator(box.maildir)) {
        // The server's own files lie beside the messages, which were all delivered into cur.
        if (e.is_regular_file() && e.path().parent_path().filename() == "cur") {
            EXPECT_EQ(path_text(e.path().filename()).find(":2,S"), std::string::npos) << e.path();
        }
    }
    // the plain connection moved to TLS before the login
    const std::string server_log = read_all(dovecot / "dovecot.log");
    EXPECT_NE(server_log.find("Login: user=<folders>, method=PLAIN"), std::string::npos);
    const size_t login = server_log.find("Login: user=<folders>");
    EXPECT_NE(server_log.substr(login, server_log.find('\n', login) - login).find("TLS"), std::string::npos);
}

// The walk goes from the last arrival back: late, today, yesterday, and it ends at the old mail.
// The ten-day-old Date of the late mail must not end it at the first step.
TEST(MailServer, ImapDecidesTheWindowByArrivalAndKeepsEveryFileOfItsOwnName)
{
    TempDir dir(true);
    trust_test_ca(dir);
    fs::create_directories(dir.path() / "daily");
    Mailbox box("arrival");
    const std::time_t now = std::time(nullptr);
    // left the window three days ago: the walk ends here
    box.deliver("", message("日报 old", date_days_ago(3), {{"old日报.csv", "O"}}), now - 3 * 86400);
    // two days' reports under one attachment name, both in the window
    box.deliver("", message("日报 yesterday", date_days_ago(1), {{"dup日报.csv", "Y"}}), now - 86400);
    box.deliver("", message("日报 today", date_days_ago(0), {{"dup日报.csv", "T"}}), now - 60);
    // written by a sender whose clock is ten days behind, arrived last
    box.deliver("", message("日报 late", date_days_ago(10), {{"late日报.csv", "L"}}), now);
    auto run = [&] {
        auto f = task("arrival", client(MailProtoTypeIMAP, "arrival", false));
        f->filter_conditions = {std::make_shared<ConditionMail>("日报", "", "P_", "", "daily")};
        // The suffix keeps the two attachments of one name apart: dup日报.csv lands once under
        // yesterday's date and once under today's.
        f->add_date_suffix = true;
        f->execute({});
    };
    LogCapture logs;
    run();
    std::string all;
    for (const auto& r : logs.records()) all += r.message + "\n";
    // the mail's own date names the file
    EXPECT_EQ(files_in(dir.path() / "daily"), (std::vector<std::string>{"P_dup日报[" + day_days_ago(1) + "].csv",
                                                                        "P_dup日报[" + day_days_ago(0) + "].csv",
                                                                        "P_late日报[" + day_days_ago(10) + "].csv"}))
        << all;
    EXPECT_EQ(read_all(dir.path() / ("daily/P_dup日报[" + day_days_ago(1) + "].csv")), "Y");
    EXPECT_EQ(read_all(dir.path() / ("daily/P_dup日报[" + day_days_ago(0) + "].csv")), "T");
    auto starting = [](const LogCapture& capture, const std::string& prefix) {
        size_t n = 0;
        for (const auto& r : capture.records()) n += r.message.rfind(prefix, 0) == 0;
        return n;
    };
    EXPECT_EQ(starting(logs, "跳过较早邮件中的同名文件："), 0u) << all;

    // a later run saves none of them again, the late-dated one included
    for (const auto& e : fs::directory_iterator(dir.path() / "daily")) fs::remove(e.path());
    LogCapture second;
    run();
    EXPECT_TRUE(files_in(dir.path() / "daily").empty());
    // The late mail, today's and yesterday's are met again and skipped one by one; the old mail is
    // outside the window and adds no line.
    EXPECT_EQ(starting(second, "跳过已处理的文件："), 3u);
}

namespace {

// A socket listening on host:port, for the scripted servers below.
int listening_socket(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The reordering test opens its server twice on one address and port; this lets the second
    // bind succeed while connections of the first are still winding down.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    // The scripted servers use the standard ports 110 and 143, and Linux by default lets ordinary
    // users bind no port below 1024, so this can fail for lack of rights. The socket is closed
    // before the throw because nobody owns it yet.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen");
    }
    return fd;
}

// A POP3 server that answers until the message is half sent, then drops the connection.
class DroppingPop3 {
public:
    // The socket listens before the thread starts, so a client that connects right after
    // construction waits in the queue instead of being refused.
    explicit DroppingPop3(const std::string& host) : fd_(listening_socket(host, 110))
    {
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listening socket down wakes a thread still waiting in accept, which closing
    // alone does not do on Linux; without it the join could wait for ever.
    ~DroppingPop3()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

private:
    void serve()
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        auto send = [&](const std::string& s) { (void)!::write(c, s.data(), s.size()); };
        send("+OK ready\r\n");
        std::string in;
        char buf[512];
        const std::string head = "Date: " + date_days_ago(0) + "\r\nSubject: =?UTF-8?B?" + b64("估值表") + "?=\r\n";
        // A read can return part of a line or several lines at once: the bytes collect in the
        // buffer, and the inner loop takes off complete lines up to each CRLF.
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
            in.append(buf, static_cast<size_t>(n));
            for (size_t eol; (eol = in.find("\r\n")) != std::string::npos;) {
                const std::string line = in.substr(0, eol);
                in.erase(0, eol + 2);
                if (line.rfind("LIST", 0) == 0) send("+OK\r\n1 5000\r\n.\r\n");
                else if (line.rfind("TOP", 0) == 0) send("+OK\r\n" + head + ".\r\n");
                else if (line.rfind("RETR", 0) == 0) {
                    // Stops inside a header and sends no closing dot, so the client cannot take
                    // the reply for a whole message.
                    send("+OK\r\n" + head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; bou");
                    ::close(c);  // gone in the middle of the message
                    return;
                } else send("+OK\r\n");
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace

TEST(MailServer, AServerThatDropsTheConnectionMidMessageEndsTheAttemptAndNothingIsSaved)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    DroppingPop3 server("127.0.0.33");
    auto c = client(MailProtoTypePOP3, "drop", false);
    c->address = "127.0.0.33";
    LogCapture logs;
    task("drop", c)->execute({});
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "服务器连接中断，休眠两分钟后重试。"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "邮箱任务结束: drop"));
    EXPECT_TRUE(files_in(dir.path() / "out").empty());
    // With nothing saved no record is written, so a later run would fetch the mail afresh.
    EXPECT_FALSE(fs::exists(dir.path() / "config/download_info/drop.txt"));
}

namespace {

// An IMAP server with one folder of five messages, each with an attachment named after its
// number. It answers the two FETCH requests a client has out together in the other order:
// the later request first and closed first, then the earlier one. `missing`: a message of
// the earlier request it gives no answer for (deleted meanwhile), closing that request NO.
class ReorderingImap {
public:
    ReorderingImap(const std::string& host, int missing) : missing_(missing), fd_(listening_socket(host, 143))
    {
        thread_ = std::thread([this] {
            for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) serve(c);
        });
    }
    // Shutting the listener down does not end a connection already being served, so the join also
    // waits for the client to close its side.
    ~ReorderingImap()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

private:
    void serve(int c)
    {
        auto send = [&](const std::string& s) { (void)!::write(c, s.data(), s.size()); };
        // The number in braces is the length of the message in bytes, and the client reads that
        // many before it looks for the closing bracket. For message 3 the attachment is m3估值表.xls
        // with the content M3.
        auto answer = [&](const std::string& n) {
            const std::string m = message("估值表 " + n, date_days_ago(0), {{"m" + n + "估值表.xls", "M" + n}});
            return "* " + n + " FETCH (INTERNALDATE \"" + internal_date_now() + "\" RFC822 {" +
                   std::to_string(m.size()) + "}\r\n" + m + ")\r\n";
        };
        send("* OK ready\r\n");
        std::vector<std::pair<std::string, std::string>> fetches;  // tag, set
        std::string in;
        char buf[512];
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
            in.append(buf, static_cast<size_t>(n));
            for (size_t eol; (eol = in.find("\r\n")) != std::string::npos;) {
                const std::string line = in.substr(0, eol);
                in.erase(0, eol + 2);
                const std::string tag = line.substr(0, line.find(' '));
                const std::string rest = line.substr(tag.size() + 1);
                if (rest.rfind("CAPABILITY", 0) == 0) send("* CAPABILITY IMAP4rev1 ID\r\n" + tag + " OK done\r\n");
                else if (rest.rfind("LIST", 0) == 0) send("* LIST () \".\" INBOX\r\n" + tag + " OK done\r\n");
                else if (rest.rfind("EXAMINE", 0) == 0) send("* 5 EXISTS\r\n" + tag + " OK [READ-ONLY] done\r\n");
                else if (rest.rfind("SEARCH", 0) == 0) send("* SEARCH 1 2 3 4 5\r\n" + tag + " OK done\r\n");
                else if (rest.rfind("LOGOUT", 0) == 0) {
                    send("* BYE bye\r\n" + tag + " OK done\r\n");
                    // Leaves the loop over lines only; the connection closes once the client hangs
                    // up and read returns 0.
                    break;
                } else if (rest.rfind("FETCH", 0) == 0) {
                    // Takes the message set out of the request: from "FETCH 4,5 (" it keeps what
                    // lies between position 6 and the next space, "4,5".
                    fetches.emplace_back(tag, rest.substr(6, rest.find(' ', 6) - 6));
                    // Nothing is answered until a second request is out, so a client that waits
                    // for its first answer before sending the next would hang here.
                    if (fetches.size() < 2) continue;
                    for (const auto& number : split_text(fetches[1].second, ',')) send(answer(number));
                    send(fetches[1].first + " OK done\r\n");
                    for (const auto& number : split_text(fetches[0].second, ','))
                        if (number != std::to_string(missing_)) send(answer(number));
                    send(fetches[0].first + (missing_ ? " NO Some messages could not be FETCHed\r\n" : " OK done\r\n"));
                    fetches.clear();
                } else send(tag + " OK done\r\n");
            }
        }
        ::close(c);
    }
    int missing_;
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace

// With message 3 missing, 1 and 2 are still answered but must not be saved, because the scan,
// newest first, stops at 3.
TEST(MailServer, ImapTakesEachAnswerByItsMessageWhateverTheOrderTheServerAnswersIn)
{
    struct Case {
        int missing;
        std::vector<std::string> saved;
    } cases[] = {
        // the later request answered and closed first: every message still finds its answer
        {0, {"m1估值表.xls", "m2估值表.xls", "m3估值表.xls", "m4估值表.xls", "m5估值表.xls"}},
        // message 3 gone: the newer ones of its request are saved; the scan ends at it
        {3, {"m4估值表.xls", "m5估值表.xls"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        TempDir dir(true);
        fs::create_directories(dir.path() / "out");
        ReorderingImap server("127.0.0.34", c.missing);
        auto imap = client(MailProtoTypeIMAP, "reorder", false);
        imap->address = "127.0.0.34";
        task("reorder", imap)->execute({});
        EXPECT_EQ(files_in(dir.path() / "out"), c.saved);
    }
}
