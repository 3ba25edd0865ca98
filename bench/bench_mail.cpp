// A Mail task over IMAP against a local Dovecot holding 10,000 messages, 300 of them inside
// the scan window and 60 with a matching attachment: the first run and a run with no new
// mail, against a Python imaplib/email script doing the same selection over STARTTLS, as the
// task does, in the same run; with the first run, the processor time of the task itself (the
// rest is waiting on the server). Also a second mailbox of 200 mails, each with a 5 MB
// attachment that matches, against the same script (wall time, and the task's peak memory at
// 50 and at 200 attachments) and against the script in the clear; the
// download record's load and write at 10,000 entries, and parsing 1,000 messages with GMime
// against Python's email package.
// Usage: bench_mail   (starts and stops its own server on 127.0.0.32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client_imap.h"
#include "model/crypt.h"
#include "support/base64.h"
#include "util/fs.h"
#include "util/log.h"

using namespace tavrin;
using tavrin::bench::peak_rss_kb;
using tavrin::bench::seconds_since;
namespace fs = std::filesystem;

namespace {

const std::string scripts = std::string(TAVRIN_SOURCE_DIR) + "/scripts";
const std::string address = "127.0.0.32";

std::string rfc_date(std::time_t t)
{
    char buf[64];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

std::string message(int i, std::time_t when, bool matching)
{
    std::string m = "Date: " + rfc_date(when) + "\r\nSubject: =?UTF-8?B?" +
                    test::b64((matching ? "估值表 " : "通知 ") + std::to_string(i)) +
                    "?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                    std::string(600, 'x') + "\r\n";
    if (matching)
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"v" +
             std::to_string(i) + ".xls\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             test::b64(std::string(8000, static_cast<char>('a' + i % 26))) + "\r\n";
    return m + "--b--\r\n";
}

// A mail whose attachment of about 5 MB matches the task's row.
std::string large_message(int i, std::time_t when)
{
    std::string content(5 * 1024 * 1024, '\0');
    unsigned x = 2463534242u + static_cast<unsigned>(i);
    for (char& c : content) {  // xorshift: content that neither compresses nor repeats
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::string b = test::b64(content), lines;
    lines.reserve(b.size() + b.size() / 76 * 2 + 2);
    for (size_t at = 0; at < b.size(); at += 76) lines.append(b, at, 76).append("\r\n");
    return "Date: " + rfc_date(when) + "\r\nSubject: =?UTF-8?B?" + test::b64("估值表 " + std::to_string(i)) +
           "?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee attached\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"big" +
           std::to_string(i) + ".xls\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + lines + "--b--\r\n";
}

// Processor time, user and system, of this process or of its waited-for children.
double cpu_seconds(int who)
{
    struct rusage u {};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Opens a user's maildir to the server's mail user.
void open_up(const fs::path& maildir)
{
    for (const auto& e : fs::recursive_directory_iterator(maildir.parent_path()))
        fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
    fs::permissions(maildir.parent_path(), fs::perms::all);
}

}  // namespace

int main()
{
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-mail-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    fs::permissions(dir, fs::perms(0755));  // the server's mail user walks through it
    const fs::path server = dir / "dovecot";
    if (std::system(("bash " + scripts + "/test-dovecot.sh start " + server.string() + " " + address).c_str()) != 0)
        return 1;
    const fs::path maildir = server / "home" / "bench" / "Maildir";
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
    const std::time_t now = std::time(nullptr);
    int n = 0;
    for (int i = 0; i < 10000; ++i) {
        const bool recent = i >= 9700;  // 300 inside the window
        const std::time_t when = recent ? now - 3600 : now - (30 + i % 300) * 86400;
        const bool matching = recent && (i % 5 == 0);  // 60 matching attachments
        const fs::path file = maildir / "cur" / (std::to_string(when) + "." + std::to_string(++n) + ".bench:2,");
        std::ofstream(file, std::ios::binary) << message(i, when, matching);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    open_up(maildir);
    // the mailboxes of large attachments: 200 mails, and the first 50 of them
    const fs::path large_dir = server / "home" / "large" / "Maildir";
    const fs::path few_dir = server / "home" / "large50" / "Maildir";
    for (const fs::path& box : {large_dir, few_dir})
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
    for (int i = 0; i < 200; ++i) {
        const std::time_t when = now - 3600 + i;
        const std::string name = std::to_string(when) + "." + std::to_string(i) + ".large:2,";
        std::ofstream(large_dir / "cur" / name, std::ios::binary) << large_message(i, when);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, (large_dir / "cur" / name).c_str(), times, 0);
        if (i < 50) fs::create_hard_link(large_dir / "cur" / name, few_dir / "cur" / name);
    }
    open_up(large_dir);
    open_up(few_dir);

    const fs::path root = dir / "root";
    fs::create_directories(root / "out");
    fs::create_directories(root / "config");
    // the client moves to TLS (STARTTLS) and checks the server against the test CA
    std::ofstream(root / "config/SYS.INI") << "[SYS]\nCA_FILE = " << (server / "ca.pem").string() << "\n";
    set_app_root(root);
    auto make_task = [&](const std::string& user = "bench") {
        auto client = std::make_shared<MailClientIMAP>();
        client->address = address;
        client->user = user;
        client->password = Crypt::encrypt("Mail-pass-1");
        auto f = std::make_shared<FilterMail>();
        f->name = user;
        f->client = client;
        f->start_day = 1;
        f->filter_conditions = {std::make_shared<ConditionMail>("估值表", "", "", "", "out")};
        return f;
    };
    // warm the server's index and its cache of arrival dates once, as a mailbox in use has them
    for (const char* user : {"bench", "large", "large50"})
        std::system(("python3 -c \"import imaplib;m=imaplib.IMAP4('" + address + "',143);m.login('" + user +
                     "','Mail-pass-1');m.select('INBOX',readonly=True);"
                     "m.search(None,'SINCE','01-Jan-2000');m.logout()\"")
                        .c_str());

    char since_text[32];
    std::tm tm{};
    const std::time_t day = now - 86400;
    gmtime_r(&day, &tm);
    std::strftime(since_text, sizeof since_text, "%d-%b-%Y", &tm);
    // the script moves to TLS and checks the server as the task does, unless `plain`
    auto reference = [&](const std::string& user, const fs::path& out, bool plain = false) {
        fs::create_directories(out);
        return std::system(("python3 " + std::string(TAVRIN_SOURCE_DIR) + "/bench/mail_reference.py " + address + " " +
                            user + " Mail-pass-1 " + since_text + " 估值表 " + out.string() +
                            (plain ? std::string() : " " + (server / "ca.pem").string()) + " >/dev/null")
                               .c_str());
    };

    // large attachments first, each run in a child of its own (its peak memory its own), before
    // this process opens a connection
    const auto few = bench::in_child([&] { make_task("large50")->execute({}); });
    const auto many = bench::in_child([&] { make_task("large")->execute({}); });
    size_t large_saved = 0;
    for (const auto& e : fs::directory_iterator(root / "out")) large_saved += e.is_regular_file();
    fs::remove_all(root / "out");
    fs::create_directories(root / "out");
    const double large_children_before = cpu_seconds(RUSAGE_CHILDREN);
    auto t = std::chrono::steady_clock::now();
    reference("large", dir / "ref-large");
    const double large_script = seconds_since(t);
    const double large_script_cpu = cpu_seconds(RUSAGE_CHILDREN) - large_children_before;
    fs::remove_all(dir / "ref-large");
    // the same script in the clear, for comparison: the server's TLS work is much of the time
    t = std::chrono::steady_clock::now();
    reference("large", dir / "ref-large", true);
    const double large_plain = seconds_since(t);
    fs::remove_all(dir / "ref-large");

    // the task's own processor time beside the wall time: the rest is spent waiting on the server
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    t = std::chrono::steady_clock::now();
    make_task()->execute({});
    const double first = seconds_since(t);
    const double first_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    size_t saved = 0;
    for (const auto& e : fs::directory_iterator(root / "out")) saved += e.is_regular_file();
    t = std::chrono::steady_clock::now();
    make_task()->execute({});
    const double second = seconds_since(t);
    const long long rss = peak_rss_kb();

    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    t = std::chrono::steady_clock::now();
    reference("bench", dir / "ref");
    const double script = seconds_since(t);
    const double script_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_before;

    std::printf("mailbox: 10000 messages, 300 in the window, %zu attachments saved\n", saved);
    std::printf("first run: %.2f s (%.2f s of it processor time here), no-new-mail run: %.2f s, peak RSS %lld KB\n",
                first, first_cpu, second, rss);
    std::printf(
        "python imaplib/email over STARTTLS, same selection: %.2f s (%.2f s processor time; %.1fx the first run's "
        "wall time)\n",
        script, script_cpu, script / first);
    std::printf("ratio (python processor time / tavrin processor time): %.1f\n", script_cpu / first_cpu);
    std::printf(
        "large attachments: 200 mails of 5 MB, %zu saved: tavrin %.2f s (%.2f s processor time; peak %.0f MB, "
        "%.0f MB with 50 of them), python over STARTTLS %.2f s (%.2f s processor time), python in the clear %.2f s\n",
        large_saved, many.seconds, many.cpu_seconds, many.peak_mb, few.peak_mb, large_script, large_script_cpu,
        large_plain);
    std::printf("ratio (python large attachments time / tavrin large attachments time): %.1f\n",
                large_script / many.seconds);

    // the download record at 10,000 entries
    auto f = make_task();
    DownloadList big;
    for (int i = 0; i < 10000; ++i)
        big.add(download_key("out/f" + std::to_string(i), std::to_string(i)),
                {"2999-01-01 00:00:00", "估值表 " + std::to_string(i), "out/f" + std::to_string(i) + ".xls"});
    t = std::chrono::steady_clock::now();
    f->write_record(big);
    const double write = seconds_since(t);
    t = std::chrono::steady_clock::now();
    const size_t loaded = f->load_record().size();
    std::printf("download record, %zu entries: write %.1f ms, load %.1f ms\n", loaded, write * 1000,
                seconds_since(t) * 1000);

    // parsing 1,000 messages
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) texts.push_back(message(i, now, i % 2 == 0));
    t = std::chrono::steady_clock::now();
    size_t files = 0;
    for (const auto& text : texts) files += Mail(text).get_attachment().size();
    const double gmime = seconds_since(t);
    std::ofstream(dir / "parse.py")
        << "import email,glob,time\nfrom email.header import decode_header,make_header\n"
           "msgs=[open(p,'rb').read() for p in sorted(glob.glob('"
        << (maildir / "cur").string()
        << "/*'))[-1000:]]\nt=time.time()\nn=0\nfor b in msgs:\n"
           "  m=email.message_from_bytes(b); str(make_header(decode_header(m.get('Subject',''))))\n"
           "  for p in m.walk():\n    if p.get_filename(): p.get_payload(decode=True); n+=1\n"
           "print('%.3f' % (time.time()-t))\n";
    std::string py;
    if (FILE* p = ::popen(("python3 " + (dir / "parse.py").string()).c_str(), "r")) {
        char buf[64];
        while (std::fgets(buf, sizeof buf, p)) py += buf;
        ::pclose(p);
    }
    std::printf("parsing 1000 messages (%zu attachments): GMime %.1f ms, python email %.1f ms\n", files, gmime * 1000,
                std::atof(py.c_str()) * 1000);

    if (std::getenv("BENCH_KEEP")) return 0;  // the server and its mailbox stay for a closer look
    std::system(("bash " + scripts + "/test-dovecot.sh stop " + server.string() + " " + address).c_str());
    fs::remove_all(dir);
    return 0;
}
