// The Mail task: which attachments its rows take, where and under which names they land,
// the download record, the connection attempts and the plug-in.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>

#include "collectors/mail/archive_extract.h"
#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_message.h"
#include "model/crypt.h"
#include "support/base64.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/fs.h"

using namespace tavrin;
using tavrin::test::b64;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A mail with the given date, subject and attachments.
class FakeMail : public Mail {
public:
    // Takes the attachments ready made, so the rows and the store are tested without any mail text
    // being parsed; the date alone goes through the real date parser.
    FakeMail(const std::string& when, std::string subject_, std::vector<Attachment> files) : files_(std::move(files))
    {
        date = parse_mail_date(when);
        subject = std::move(subject_);
    }
    std::vector<Attachment> get_attachment() const override { return files_; }

private:
    std::vector<Attachment> files_;
};

// The default date shows up in the expected values below, as 2021-07-01 09:30:00 in records and as
// 2021-07-01 in file names.
MailPtr mail(const std::string& subject, std::vector<Attachment> files,
             const std::string& when = "Thu, 01 Jul 2021 09:30:00 +0800")
{
    return std::make_shared<FakeMail>(when, subject, std::move(files));
}

// Puts the output folder second, right after the keyword; the constructor takes it last, after the
// dismiss words, prefix and password.
ConditionPtr row(const std::string& keyword, const std::string& output, const std::string& dismiss = "",
                 const std::string& prefix = "", const std::string& password = "")
{
    return std::make_shared<ConditionMail>(keyword, dismiss, prefix, password, output);
}

// A mailbox as a client sees it: a list of mails, and a script of what each attempt does.
class FakeClient : public MailClient {
public:
    std::string class_name() const override { return "FakeClient"; }
    const FieldTable& fields() const override
    {
        static const FieldTable t;
        return t;
    }
    // ConnectFails and LoginFails are reported by a false result, Refused by an exception out of
    // connect, and Broken by one out of get_new_mail after the first mail was handed over. The
    // task has to handle both styles.
    enum class Step { Ok, ConnectFails, LoginFails, Refused, Broken };
    std::vector<Step> script;  // one step per attempt; Ok after the end
    std::vector<MailPtr> mails;
    std::vector<std::string> calls;
    // Index into the script. It moves on once per attempt, at the point where that attempt ends: a
    // failed connect or login, a close, or a logout.
    size_t attempt = 0;

    Step step() const { return attempt < script.size() ? script[attempt] : Step::Ok; }
    bool connect() override
    {
        calls.push_back("connect");
        // Throws without moving on to the next step; the logout the task makes after a refusal
        // does that.
        if (step() == Step::Refused) throw MailConnectionError("Connection refused");
        // The comma expression ends the attempt and yields false in one go; on success the right
        // side is not evaluated and the attempt stays open.
        return step() != Step::ConnectFails || (++attempt, false);
    }
    bool login() override
    {
        calls.push_back("login");
        return step() != Step::LoginFails || (++attempt, false);
    }
    void get_new_mail(int, const std::function<void(std::unique_ptr<MailStore>)>& each) override
    {
        calls.push_back("get_new_mail");
        long long index = 0;
        for (const auto& m : mails) {
            // index counts the mails already handed over, so the break comes after the first one
            // and needs at least two mails in the list.
            if (step() == Step::Broken && index == 1) throw Error("lost in the middle");
            each(std::make_unique<MailStore>(++index, "", m));
        }
    }
    void close() override
    {
        calls.push_back("close");
        ++attempt;
    }
    bool logout() override
    {
        calls.push_back("logout");
        ++attempt;
        return true;
    }
};

std::shared_ptr<FilterMail> filter(const std::string& name, std::vector<ConditionPtr> rows,
                                   std::shared_ptr<FakeClient> client)
{
    auto f = std::make_shared<FilterMail>();
    f->name = name;
    f->filter_conditions = std::move(rows);
    f->client = client;
    f->retry_pause = std::chrono::milliseconds(0);
    return f;
}

// A zip archive of (name, content) members, encrypted with ZipCrypto when a password is given.
void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members,
              const std::string& password = "", const char* encryption = "zipcrypt")
{
    // The options and the passphrase are set before the archive is opened, so that they hold for
    // all members; with an empty password neither is set and the zip is plain.
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (!password.empty()) {
        archive_write_set_options(a, (std::string("zip:encryption=") + encryption).c_str());
        archive_write_set_passphrase(a, password.c_str());
    }
    archive_write_open_filename(a, path.c_str());
    for (const auto& [name, content] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // libarchive writes the header from this size and takes no more data than it promises, so
        // it must match the content.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(path_text(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ConditionMail, SettersAndMatching)
{
    ConditionMail r;
    // An empty keyword text is refused, yet one of bare separators is accepted and leaves the row
    // without keywords; such a row matches nothing rather than everything.
    EXPECT_THROW(r.set("keyword", Value(std::string())), std::exception);
    r.set("keyword", Value(std::string(";;;")));
    EXPECT_TRUE(r.keywords.empty());
    EXPECT_FALSE(r.match({Value(std::string("anything"))}));  // no keyword never matches
    r.set("keyword", Value(std::string(";基金;日报;")));
    EXPECT_EQ(r.keywords, (std::vector<std::string>{"基金", "日报"}));
    EXPECT_THROW(r.set("output_path", Value(std::string())), std::exception);

    struct Case {
        const char* keyword;
        const char* dismiss;
        std::vector<std::string> targets;
        bool expected;
    } cases[] = {
        {"基金;日报", "", {"基金日报汇总", "a.xls"}, true},  // all keywords in the subject
        {"基金;日报", "", {"基金", "日报.xls"}, false},  // split over the two targets
        {"日报", "周报", {"日报(含周报)", "日报.xls"}, false},  // a dismiss word in either target
        {"日报", "周报", {"日报", "日报.xls"}, true},
        {"日报", "周报;;月报", {"日报", "日报.xls"}, true},  // an empty dismiss word rejects nothing
        {"A", "", {"a.xls"}, false},  // case counts
    };
    for (const auto& c : cases) {
        ConditionMail m(c.keyword, c.dismiss, "", "", "out");
        List targets;
        for (const auto& t : c.targets) targets.emplace_back(t);
        EXPECT_EQ(m.match(targets), c.expected) << c.keyword << " / " << c.dismiss << " / " << c.targets[0];
    }
}

// Clear text must not leak through the field or through the serialized row, while
// clear_unzip_password gives back what extraction needs.
TEST(ConditionMail, TheArchivePasswordIsStoredProtectedAndReadInClear)
{
    ConditionMail m("k", "", "", "zip-secret", "out");
    EXPECT_NE(m.unzip_password, "zip-secret");
    EXPECT_TRUE(Crypt::is_protected_form(m.unzip_password));
    EXPECT_EQ(m.clear_unzip_password(), "zip-secret");
    const std::string xml = SerializeXML::dump({std::make_shared<ConditionMail>(m)});
    EXPECT_EQ(xml.find("zip-secret"), std::string::npos);
}

// Follows one record through two mails. In the first, an attachment goes to the first row that
// matches: 基金日报.xls fits 日报 and also 日报;基金, and lands in daily because that row comes first.
// 周报.pdf contains neither 日报 nor a:b and is left.
TEST(MailStore, SavesWhatTheFirstMatchingRowTakesUnderCleanNames)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "daily");
    fs::create_directories(dir.path() / "fund");
    DownloadList record;
    LogCapture logs;
    // The subject 基金日报 would match too, but save is called with its flags set to subject off,
    // attachment on and date suffix off, so the file names decide alone.
    MailStore store(
        1, "", mail("基金日报", {{"基金日报.xls", "A"}, {"a:b.csv", "B"}, {"readme.doc", "C"}, {"周报.pdf", "D"}}));
    // by attachment only: the first row takes 基金日报.xls, the second a:b.csv
    auto paths =
        store.save({row("日报", "daily"), row("日报;基金", "fund"), row("a:b", "fund")}, false, true, false, record);
    // The colon is replaced for the name on disk: a:b.csv becomes a_b.csv, while the row a:b still
    // matched the name as sent.
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("daily/基金日报.xls"), dir.file("fund/a_b.csv")}));
    EXPECT_EQ(read_all(dir.path() / "fund/a_b.csv"), "B");
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "附件不支持的文件格式：readme.doc"));
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "文件[周报.pdf]不满足任意筛选条件!"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "保存文件: daily/基金日报.xls"));
    ASSERT_EQ(record.size(), 2u);
    // The key is made from the output path and the content, so a change in either makes a new
    // entry.
    EXPECT_EQ(record.entries()[0].first, download_key("daily/基金日报.xls", "A"));
    EXPECT_EQ(record.entries()[0].second,
              (DownloadList::Entry{"2021-07-01 09:30:00", "基金日报", "daily/基金日报.xls"}));

    // the same attachment in another mail is skipped; other content under the same name is saved
    MailStore again(2, "",
                    mail("基金日报", {{"基金日报.xls", "A"}, {"a:b.csv", "B2"}}, "Fri, 02 Jul 2021 08:00:00 +0800"));
    paths = again.save({row("日报", "daily"), row("a:b", "fund")}, false, true, false, record);
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("fund/a_b.csv")}));
    EXPECT_TRUE(
        logs.contains(log4cplus::INFO_LOG_LEVEL, "跳过已处理的文件：[2021-07-02 08:00:00 基金日报] 基金日报.xls"));
    EXPECT_EQ(read_all(dir.path() / "fund/a_b.csv"), "B2");
    // The first mail left two entries; B2 has new content and so a key of its own, while the
    // repeated 基金日报.xls adds nothing.
    EXPECT_EQ(record.size(), 3u);
}

TEST(MailStore, OfTwoMailsWithTheSameFileTheNewestIsLeftOnDisk)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    DownloadList record;
    LogCapture logs;
    // newest first, as a POP3 mailbox is walked
    MailStore newer(2, "", mail("日报", {{"d.csv", "new"}}, "Fri, 02 Jul 2021 08:00:00 +0800"));
    MailStore older(1, "", mail("日报", {{"d.csv", "old"}}, "Thu, 01 Jul 2021 08:00:00 +0800"));
    newer.save({row("日报", "out")}, true, false, false, record);
    // The content differs, so the record does not hold the older file back; what does is that this
    // path was already written from a newer mail.
    EXPECT_TRUE(older.save({row("日报", "out")}, true, false, false, record).empty());
    EXPECT_EQ(read_all(dir.path() / "out/d.csv"), "new");
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "跳过较早邮件中的同名文件：[2021-07-01 08:00:00 日报] d.csv"));
    EXPECT_EQ(record.size(), 2u);  // both are done: a later run saves neither again
}

TEST(MailStore, TheNewestMailWinsOnlyAmongFilesThatEndUnderTheSamePath)
{
    struct Case {
        const char* what;
        std::string prefix;
        bool suffix;
        std::vector<std::string> files;  // what the folder holds, and each file's content
        std::vector<std::string> contents;
    } cases[] = {
        {"no prefix, no suffix: one path", "", false, {"dup日报.csv"}, {"new"}},
        {"a prefix alone: one path", "P_", false, {"P_dup日报.csv"}, {"new"}},
        {"the date suffix: a path per day",
         "P_",
         true,
         {"P_dup日报[2021-07-01].csv", "P_dup日报[2021-07-02].csv"},
         {"old", "new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir(true);
        fs::create_directories(dir.path() / "out");
        DownloadList record;
        LogCapture logs;
        // newest first, as a mailbox is walked
        MailStore newer(2, "", mail("日报", {{"dup日报.csv", "new"}}, "Fri, 02 Jul 2021 08:00:00 +0800"));
        MailStore older(1, "", mail("日报", {{"dup日报.csv", "old"}}, "Thu, 01 Jul 2021 08:00:00 +0800"));
        newer.save({row("日报", "out", "", c.prefix)}, true, false, c.suffix, record);
        const auto paths = older.save({row("日报", "out", "", c.prefix)}, true, false, c.suffix, record);
        EXPECT_EQ(files_in(dir.path() / "out"), c.files);
        for (size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(read_all(dir.path() / "out" / c.files[i]), c.contents[i]);
        // the older mail's file is saved when it ends under a path of its own, and skipped otherwise
        EXPECT_EQ(paths.size(), c.files.size() - 1);
        EXPECT_EQ(logs.contains(log4cplus::INFO_LOG_LEVEL,
                                "跳过较早邮件中的同名文件：[2021-07-01 08:00:00 日报] dup日报.csv"),
                  c.files.size() == 1);
        // The older file is recorded in all three cases, skipped or not, so that a later run does
        // not take it up again.
        EXPECT_EQ(record.size(), 2u);
    }
}

TEST(MailStore, MemberNamesWithoutTheUnicodeFlagKeepTheirChineseNames)
{
    // archives as Chinese Windows writes them: member names in GBK bytes, no Unicode flag
    TempDir build;
    // The override returns the GBK bytes with the flag bits untouched, which keeps Python from
    // marking the name as UTF-8; the assert in the script makes sure that the archive really is of
    // the old kind.
    build.write("python.py",
                "import zipfile\n"
                "class Gbk(zipfile.ZipInfo):\n"
                "    def _encodeFilenameFlags(self):\n"
                "        return self.filename.encode('gbk'), self.flag_bits\n"
                "with zipfile.ZipFile('python.zip', 'w') as z:\n"
                "    for name, data in [('\u540d\u5355.csv', 'a'), ('\u540d\u518c.csv', 'b'), "
                "('\u76ee\u5f55/\u62a5\u8868.xls', 'c')]:\n"
                "        z.writestr(Gbk(name), data)\n"
                "    info = z.infolist()\n"
                "assert all(not i.flag_bits & 0x800 for i in info)\n"
                "import os\n"
                "os.makedirs(b'7z/' + '\u76ee\u5f55'.encode('gbk'), exist_ok=True)\n"
                "for name, data in [('\u540d\u5355.csv', 'a'), ('\u540d\u518c.csv', 'b'), "
                "('\u76ee\u5f55/\u62a5\u8868.xls', 'c')]:\n"
                "    open(b'7z/' + name.encode('gbk'), 'w').write(data)\n");
    // 7z runs in the C locale because the GBK file names are not valid UTF-8; if either tool is
    // missing the test stops here.
    ASSERT_EQ(build.run("/usr/bin/python3 python.py && cd 7z && LC_ALL=C 7z a -tzip ../7z.zip . >/dev/null"), 0);
    for (const char* archive : {"python.zip", "7z.zip"}) {
        SCOPED_TRACE(archive);
        TempDir dir(true);
        fs::create_directories(dir.path() / "out");
        DownloadList record;
        MailStore store(1, "", mail("名单", {{"名单.zip", read_all(build.path() / archive)}}));
        auto paths = store.save({row("名单", "out", "", "P_")}, true, false, false, record);
        // The archives may list their members in different orders, so the paths are sorted before
        // the comparison. The folder 目录 inside the archive is dropped: 目录/报表.xls lands as
        // out/P_报表.xls.
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{dir.file("out/P_名册.csv"), dir.file("out/P_名单.csv"),
                                                   dir.file("out/P_报表.xls")}));
        EXPECT_EQ(read_all(dir.path() / "out/P_名单.csv"), "a");
        EXPECT_EQ(read_all(dir.path() / "out/P_名册.csv"), "b");
        EXPECT_EQ(read_all(dir.path() / "out/P_报表.xls"), "c");
    }
}

TEST(MailStore, BadInputIsReportedAndTheNextAttachmentGoesOn)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    DownloadList record;
    LogCapture logs;
    // a corrupt archive: saved and recorded, nothing extracted, the next attachment follows
    MailStore store(1, "", mail("日报", {{"broken.zip", "PK\x03\x04 not really"}, {"next.csv", "n"}}));
    auto paths = store.save({row("日报", "out")}, true, false, false, record);
    // An archive's own path is not among the returned ones, which are those of its members and of
    // plain files; broken.zip yields no members and so is missing here although it is on disk.
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("out/next.csv")}));
    EXPECT_TRUE(fs::exists(dir.path() / "out/broken.zip"));
    EXPECT_EQ(record.size(), 2u);

    // a full disk (a file size limit stands in for it): nothing under the final name, nothing
    // recorded, so that a later run saves it; the next attachment still goes on
    MailStore big(2, "", mail("日报", {{"big.csv", std::string(10000, 'b')}, {"small.csv", "s"}}));
    {
        // big.csv has 10000 bytes and fails at the limit of 4096, small.csv has one and passes.
        // The limit ends with the block, so the checks and later writes run without it.
        const test::FileSizeLimit full(4096);
        paths = big.save({row("日报", "out")}, true, false, false, record);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("out/small.csv")}));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "保存文件失败！out/big.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "out/big.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "out/big.csv.part"));
    // Two entries from the first mail and small.csv; the failed big.csv is not among them.
    EXPECT_EQ(record.size(), 3u);
}

TEST(MailStore, ADamagedAttachmentIsAnErrorAndNeitherSavedNorRecorded)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    // This test needs the real parser, so it builds mail text by hand. The second part is cut
    // after 48 of its 1280 base64 characters. These still decode cleanly, to 36 bytes, so the
    // damage shows in the missing closing boundary and not in the encoding.
    const std::string text = "Date: Thu, 01 Jul 2021 09:30:00 +0800\r\nSubject: =?UTF-8?B?" + b64("日报") +
                             "?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: application/octet-stream; "
                             "name=\"whole.csv\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             b64("w") +
                             "\r\n--b\r\nContent-Type: application/octet-stream; name=\"cut.csv\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                             b64(std::string(960, 'c')).substr(0, 48);
    DownloadList record;
    LogCapture logs;
    MailStore store(1, "", std::make_shared<Mail>(text));
    const auto paths = store.save({row("日报", "out")}, true, false, false, record);
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("out/whole.csv")}));
    EXPECT_FALSE(fs::exists(dir.path() / "out/cut.csv"));
    EXPECT_EQ(record.size(), 1u);  // a later run fetches the damaged one whole
    bool said = false;
    for (const auto& r : logs.records())
        said |= r.level == log4cplus::ERROR_LOG_LEVEL &&
                r.message.find("日报]的附件[cut.csv]已损坏（邮件在附件结束前中断），不保存") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST(MailStore, PrefixAndDateSuffixAndTheFailuresOfAWrite)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    DownloadList record;
    LogCapture logs;
    // no_dot matches by its subject but has no extension, so it is not saved. The suffix goes
    // between stem and extension: prefix A_, report, [2021-03-05], .xls.
    MailStore store(1, "", mail("日报", {{"report.xls", "R"}, {"no_dot", "x"}}, "Fri, 05 Mar 2021 23:30:00 +0800"));
    auto paths = store.save({row("日报", "out", "", "A_")}, true, false, true, record);
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("out/A_report[2021-03-05].xls")}));
    EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"A_report[2021-03-05].xls"}));
    EXPECT_EQ(store.union_name("", "a.b.csv", false), "a.b.csv");

    // a missing folder: the error, nothing recorded, and the next attachment goes on
    MailStore missing(2, "", mail("日报", {{"x.csv", "1"}, {"y.csv", "2"}}));
    paths = missing.save({row("x", "gone"), row("y", "out")}, false, true, false, record);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "目标路径不存在：gone/x.csv"));
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("out/y.csv")}));
    EXPECT_EQ(record.size(), 2u);
    // Output folders have to exist beforehand: save reports a missing one and does not create it.
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

TEST(MailStore, ArchivesAreSavedAndTheirMembersExtractedWithPrefixAndSuffix)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    TempDir build;
    // The members cover four cases: a folder in front of the name, a plain file, an archive inside
    // the archive, and a name without extension. inner.zip holds no real zip data, so it can just
    // be saved as a file, not opened.
    make_zip(build.path() / "data.zip", {{"x/1.csv", "one"}, {"2.pdf", "two"}, {"inner.zip", "zz"}, {"note", "n"}});
    make_zip(build.path() / "locked.zip", {{"s.csv", "secret"}}, "pw");
    // The ../ member must not be written outside the extraction folder; ok.csv after it shows that
    // the rest of the archive is still used.
    make_zip(build.path() / "evil.zip", {{"../escaped.csv", "e"}, {"ok.csv", "fine"}});
    DownloadList record;
    LogCapture logs;
    MailStore store(1, "",
                    mail("日报", {{"data.zip", read_all(build.path() / "data.zip")},
                                  {"locked.zip", read_all(build.path() / "locked.zip")},
                                  {"evil.zip", read_all(build.path() / "evil.zip")}}));
    auto paths =
        store.save({row("data", "out", "", "P_"), row("locked", "out"), row("evil", "out")}, false, true, true, record);
    // Prefix and suffix apply to the members alone: data.zip keeps its name, and its x/1.csv loses
    // the folder and becomes P_1[2021-07-01].csv. The member note has no extension and is not
    // saved.
    EXPECT_EQ(paths,
              (std::vector<std::string>{dir.file("out/P_1[2021-07-01].csv"), dir.file("out/P_2[2021-07-01].pdf"),
                                        dir.file("out/P_inner[2021-07-01].zip"), dir.file("out/ok[2021-07-01].csv")}));
    EXPECT_EQ(read_all(dir.path() / "out/P_1[2021-07-01].csv"), "one");
    // the archives stay under their own names and are recorded; their members are not
    EXPECT_EQ(files_in(dir.path() / "out"),
              (std::vector<std::string>{"P_1[2021-07-01].csv", "P_2[2021-07-01].pdf", "P_inner[2021-07-01].zip",
                                        "data.zip", "evil.zip", "locked.zip", "ok[2021-07-01].csv"}));
    EXPECT_EQ(record.size(), 3u);
    EXPECT_TRUE(
        logs.contains(log4cplus::ERROR_LOG_LEVEL, "文件解压异常: 需要密码!, 文件名: " + dir.file("out/locked.zip")));
    // One failed archive gives two errors, the first with the cause from the extraction and the
    // second from the store, which then goes on to evil.zip.
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "附件处理异常：locked.zip"));
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.csv"));

    // the right password opens it; a wrong one is reported as such
    MailStore with(2, "", mail("日报", {{"locked2.zip", read_all(build.path() / "locked.zip")}}));
    // The bytes are those of locked.zip, which is already in the record; under the new name
    // locked2.zip the key differs, so the archive is not skipped.
    EXPECT_EQ(with.save({row("locked2", "out", "", "", "pw")}, false, true, false, record),
              (std::vector<std::string>{dir.file("out/s.csv")}));
    EXPECT_EQ(read_all(dir.path() / "out/s.csv"), "secret");
    EXPECT_THROW(unzip(path_text(build.path() / "locked.zip"), path_text(build.path() / "x"), "wrong"),
                 UnzipExceptionPasswordWrong);
}

TEST(Unzip, SevenZipWithEncryptedNamesGoesToTheSevenZipProgramWithThePasswordOnItsInput)
{
    TempDir dir;
    dir.write("src/a.csv", "inside");
    // -mhe=on encrypts the list of names as well, so without the password not even the member
    // names can be read.
    ASSERT_EQ(dir.run("cd src && 7z a -pSecret-1 -mhe=on ../enc.7z a.csv >/dev/null"), 0);
    LogCapture logs;
    auto files = unzip(dir.file("enc.7z"), dir.file("x"), "Secret-1");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).filename(), "a.csv");
    // The returned entry is opened as it stands, while the zip and RAR results further down are
    // plain member names, joined to the target folder by the test.
    EXPECT_EQ(read_all(files[0]), "inside");
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "解压文件[" + dir.file("enc.7z") + "]成功"));
    EXPECT_THROW(unzip(dir.file("enc.7z"), dir.file("y"), "wrong"), UnzipExceptionPasswordWrong);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "文件解压异常: 密码错误, 文件名: " + dir.file("enc.7z")));
    // a member name that is the code-page-437 reading of GB18030 bytes (Python stores it with the
    // Unicode flag): the store's repair, tried on every member, gives the sender's name back
    dir.write("legacy.py",
              "import zipfile\nz=zipfile.ZipFile('legacy.zip','w')\n"
              "z.writestr('\u4f30\u503c\u8868.csv'.encode('gb18030').decode('cp437'), 'v')\nz.close()\n");
    ASSERT_EQ(dir.run("/usr/bin/python3 legacy.py"), 0);
    fs::create_directories(dir.path() / "out");
    DownloadList record;
    MailStore store(1, "", mail("日报", {{"legacy.zip", read_all(dir.path() / "legacy.zip")}}));
    // The relative output folder resolves against this second temporary root, made after
    // legacy.zip was built in the first one; the expected path is therefore under root.
    TempDir root(true);
    fs::create_directories(root.path() / "out");
    EXPECT_EQ(store.save({row("legacy", "out")}, false, true, false, record),
              (std::vector<std::string>{root.file("out/估值表.csv")}));
    // AES encryption, right and wrong password
    make_zip(dir.path() / "aes.zip", {{"aes.csv", "aes"}}, "Aes-1", "aes256");
    const auto aes = unzip(dir.file("aes.zip"), dir.file("aes"), "Aes-1");
    ASSERT_EQ(aes, (std::vector<std::string>{"aes.csv"}));
    EXPECT_EQ(read_all(dir.path() / "aes/aes.csv"), "aes");
    // A wrong password and an empty one for an encrypted archive raise different exceptions, so a
    // caller can tell a bad setting from an absent one.
    EXPECT_THROW(unzip(dir.file("aes.zip"), dir.file("aes2"), "wrong"), UnzipExceptionPasswordWrong);
    EXPECT_THROW(unzip(dir.file("aes.zip"), dir.file("aes3"), ""), UnzipExceptionPasswordRequired);
    // RAR, also under another extension
    ASSERT_EQ(dir.run("/usr/bin/python3 '" + std::string(TAVRIN_TEST_SOURCE_DIR) +
                      "/collectors/mail/make_rar.py' book.rar r.csv 'rar content' dir/s.pdf pdf"),
              0);
    EXPECT_EQ(unzip(dir.file("book.rar"), dir.file("r1"), ""), (std::vector<std::string>{"r.csv", "dir/s.pdf"}));
    EXPECT_EQ(read_all(dir.path() / "r1/dir/s.pdf"), "pdf");
    // The content is still RAR, so the extension alone must not decide how the archive is read.
    fs::copy_file(dir.path() / "book.rar", dir.path() / "book-rar.zip");
    EXPECT_EQ(unzip(dir.file("book-rar.zip"), dir.file("r2"), ""), (std::vector<std::string>{"r.csv", "dir/s.pdf"}));
    // a zip named .rar: the RAR reader finds nothing, the zip reader extracts it
    make_zip(dir.path() / "misnamed.rar", {{"m.csv", "m"}});
    EXPECT_EQ(unzip(dir.file("misnamed.rar"), dir.file("z"), ""), (std::vector<std::string>{"m.csv"}));
}

TEST(FilterMail, ARunSavesOnceRecordsExactlyAndASecondRunSavesNothing)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "archive");
    auto client = std::make_shared<FakeClient>();
    client->mails = {mail("估值表 2021-07-01", {{"估值表.xls", "V"}}), mail("other", {{"x.csv", "X"}})};
    auto f = filter("估值邮件", {row("估值表", "out")}, client);
    f->archive_path = "archive";
    f->start_day = 36500;  // the mails of 2021 stay inside the scan window, and their entries too
    LogCapture logs;
    f->execute({});
    // A complete pass ends with close and without logout; the other mail is fetched too and just
    // matches no row.
    EXPECT_EQ(client->calls, (std::vector<std::string>{"connect", "login", "get_new_mail", "close"}));
    EXPECT_EQ(read_all(dir.path() / "out/估值表.xls"), "V");
    const std::string key = download_key("out/估值表.xls", "V");
    // The record is compared byte for byte: indented JSON, with the key mapped to mail date,
    // subject and output path in that order, and Chinese text left unescaped.
    EXPECT_EQ(read_all(dir.path() / "config/download_info/估值邮件.txt"),
              "{\n    \"" + key +
                  "\": [\n        \"2021-07-01 09:30:00\",\n        \"估值表 2021-07-01\",\n"
                  "        \"out/估值表.xls\"\n    ]\n}");
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "邮箱任务开始: 估值邮件"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "开始处理邮件，日期: 2021-07-01 09:30:00, 主题: other"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "邮箱任务结束: 估值邮件"));
    // no date in the saved file's path: no archive copy
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "文件中不包含日期"));

    // the second run: the record is read, nothing is saved again, the file stays as it was
    const auto written = fs::last_write_time(dir.path() / "config/download_info/估值邮件.txt");
    fs::remove(dir.path() / "out/估值表.xls");
    f->execute({});
    EXPECT_FALSE(fs::exists(dir.path() / "out/估值表.xls"));
    // An equal time shows that an unchanged record is not written back.
    EXPECT_EQ(fs::last_write_time(dir.path() / "config/download_info/估值邮件.txt"), written);
}

TEST(FilterMail, OldEntriesAreTrimmedAfterTheRunAndADamagedRecordIsDropped)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    auto client = std::make_shared<FakeClient>();
    auto f = filter("t", {row("k", "out")}, client);
    f->start_day = 0;
    // Order matters here, because trimming works from the front. The four entries are an old one
    // the run will meet, an old one it will not, one from the year 2999, and an old one behind
    // that.
    dir.write("config/download_info/t.txt",
              "{\"met\": [\"2000-01-01 00:00:00\", \"s\", \"p\"], \"old\": [\"2000-01-01 00:00:00\", \"s\", \"p\"], "
              "\"new\": [\"2999-01-01 00:00:00\", \"s\", \"p\"], \"older\": [\"2000-01-01 00:00:00\", \"s\", \"p\"]}");
    DownloadList list = f->load_record();
    ASSERT_EQ(list.size(), 4u);  // read whole: what the run meets again is known only after it
    // contains, called next, also marks the entry as met, and the mark is what saves it from the
    // trim below.
    EXPECT_FALSE(list.met("met"));
    EXPECT_TRUE(list.contains("met"));  // the run meets this mail again: it is still in the window
    f->trim_record(list);
    // trimmed from the start up to the first entry in the window, past the one met again
    std::vector<std::string> kept;
    for (const auto& e : list.entries()) kept.push_back(e.first);
    // The entry old goes; new is in the window and ends the trimming, so older stays although its
    // date is just as old.
    EXPECT_EQ(kept, (std::vector<std::string>{"met", "new", "older"}));

    dir.write("config/download_info/t.txt", "not json");
    LogCapture logs;
    // A record that cannot be parsed counts as empty and its file is removed, so the next run
    // starts afresh and may save attachments again that are still in the window.
    EXPECT_EQ(f->load_record().size(), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "config/download_info/t.txt"));
}

TEST(FilterMail, ConnectionAttemptsFollowTheClientsRetries)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    using Step = FakeClient::Step;
    struct Case {
        const char* what;
        int retry_num;
        std::vector<Step> script;
        std::vector<std::string> calls;
        const char* logged;
    } cases[] = {
        {"no retries, connect fails", 0, {Step::ConnectFails}, {"connect"}, nullptr},
        {"three retries, connect fails each time",
         3,
         {Step::ConnectFails, Step::ConnectFails, Step::ConnectFails, Step::ConnectFails},
         {"connect", "connect", "connect", "connect"},
         nullptr},
        {"refused, then a full pass",
         1,
         {Step::Refused},
         {"connect", "logout", "connect", "login", "get_new_mail", "close"},
         "服务器连接中断，休眠两分钟后重试。"},
        {"login fails, then a full pass",
         1,
         {Step::LoginFails},
         {"connect", "login", "connect", "login", "get_new_mail", "close"},
         nullptr},
        {"broken in the middle, then a full pass",
         1,
         {Step::Broken},
         {"connect", "login", "get_new_mail", "close", "connect", "login", "get_new_mail", "close"},
         "请求邮件失败！"},
    };
    // With retry_num 3 the failing case makes 1 + 3 = 4 connects. Folder and download record are
    // shared by the cases, so later ones may skip files saved before; the checks look at calls and
    // log lines alone.
    for (const auto& c : cases) {
        auto client = std::make_shared<FakeClient>();
        client->retry_num = c.retry_num;
        client->script = c.script;
        // Two mails are needed, since Broken strikes before the second. After it the task still
        // calls close, while a refused connection is followed by logout.
        client->mails = {mail("k1", {{"k1.csv", "1"}}), mail("k2", {{"k2.csv", "2"}})};
        auto f = filter("retry", {row("k", "out")}, client);
        LogCapture logs;
        f->execute({});
        EXPECT_EQ(client->calls, c.calls) << c.what;
        // nullptr marks a case with no extra line to look for; the end line below is expected in
        // all cases, even when no attempt succeeded.
        if (c.logged) {
            EXPECT_EQ(logs.count(c.logged), 1u) << c.what;
        }
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "邮箱任务结束: retry")) << c.what;
    }
}

TEST(FilterMail, SettingsAreCheckedBeforeAnyConnection)
{
    auto client = std::make_shared<FakeClient>();
    auto none = filter("a", {}, client);
    EXPECT_EQ(none->check_settings(), std::make_pair(false, std::string("请配置至少一条任务明细！")));
    auto neither = filter("a", {row("k", "out")}, client);
    neither->by_subject = neither->by_attachment = false;
    EXPECT_EQ(neither->check_settings().second, "请选择至少选择一个筛选条件[按主题|按附件]！");
    TempDir dir(true);
    LogCapture logs;
    // execute makes the same check itself: the text goes to the log and the client is not called
    // at all.
    neither->execute({});
    EXPECT_TRUE(client->calls.empty());
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "请选择至少选择一个筛选条件[按主题|按附件]！"));
}

TEST(FilterMail, ArchiveCopiesGoIntoTheFolderOfTheDateInThePath)
{
    TempDir dir(true);
    auto f = filter("a", {row("k", "out")}, std::make_shared<FakeClient>());
    LogCapture logs;
    // The file does not exist yet in the first two calls: both return because of the archive
    // setting before they need it.
    f->archive_file(dir.file("2021-07-01/report.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "未设置归档路径"));
    f->archive_path = "archive";
    f->archive_file(dir.file("2021-07-01/report.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "归档路径不存在：archive"));
    fs::create_directories(dir.path() / "archive");
    dir.write("2021-07-01/report.csv", "r");
    f->archive_file(dir.file("2021-07-01/report.csv"));
    // The date in the path loses its dashes for the folder name: 2021-07-01 becomes
    // archive/20210701, and the file keeps its own name.
    EXPECT_EQ(read_all(dir.path() / "archive/20210701/report.csv"), "r");
}

TEST(FilterMail, APluginReplacesTheStoreForTheWholeRun)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "archive");
    auto client = std::make_shared<FakeClient>();
    client->mails = {mail("s", {{"r-20210701.csv", "P"}})};
    // The row's keyword fits nothing, so a file in out can come from the plug-in alone and not
    // from the built-in store.
    auto f = filter("p", {row("nothing matches this", dir.file("out"))}, client);
    f->mail_plug_in_path = std::string(TAVRIN_TEST_LIB_DIR) + "/libexample_mail_store_plugin.so";
    f->archive_path = "archive";
    f->execute({});
    EXPECT_EQ(read_all(dir.path() / "out/plugin-r-20210701.csv"), "P");
    // This time the date stands in the file name, r-20210701.csv, and without dashes; it is found
    // there as well.
    EXPECT_EQ(read_all(dir.path() / "archive/20210701/plugin-r-20210701.csv"), "P");  // archived by the filter
    EXPECT_TRUE(fs::exists(dir.path() / "config/download_info/p.txt"));
}
