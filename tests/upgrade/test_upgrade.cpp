// The upgrade tool: the legacy list's condition lines, and the program run on a legacy
// installation (encoding repair with a backup, every kind converted, failures, the written
// task.xml loaded and saved back unchanged by the main program's task file code).
#include <gtest/gtest.h>

#include <optional>

#include <functional>

#include <sys/stat.h>

#include <filesystem>

#include "collectors/db/db_client.h"
#include "collectors/db/filter_db.h"
#include "collectors/mail/condition_mail.h"
#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client.h"
#include "collectors/mail/mail_client_lotus.h"
#include "collectors/pb/condition_pb.h"
#include "collectors/pb/filter_pb.h"
#include "legacy_reader.h"
#include "model/crypt.h"
#include "model/task_file.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/fs.h"

using namespace tavrin;
using namespace tavrin::upgrade;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string text(const ConditionMap& map, const std::string& key)
{
    for (const auto& [k, v] : map)
        if (k == key) {
            if (const auto* s = std::get_if<std::string>(&v)) return *s;
            std::string joined;
            for (const auto& item : std::get<std::vector<std::string>>(v)) joined += (joined.empty() ? "" : "|") + item;
            return "[" + joined + "]";
        }
    return "<none>";
}

// One shell enters the test folder, then cwd (absolute, or relative to that folder), then starts
// the tool. args is left unquoted, so the shell splits it into words. If a cd fails, the tool is
// not started and status is nonzero.
std::string run_upgrade(const TempDir& dir, const std::string& args, int* status, const std::string& cwd = ".")
{
    *status = dir.run("cd '" + cwd + "' && '" + std::string(TAVRIN_TEST_BIN_DIR) + "/upgrade' " + args + " > '" +
                      dir.file("console.txt") + "' 2>&1");
    return read_all(dir.path() / "console.txt");
}

// WEXITSTATUS has a meaning only after a normal exit, so any other end maps to -1, which no test
// expects.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TEST(LegacyConditions, LinesGiveMapsByTheirKindsRules)
{
    // Text from # on is cut, so param=c is lost and the first line gives [a|b]. The blank lines
    // and nothing=here, which has no known key, give no map, leaving 2.
    const auto db =
        parse_task_excute_file("param=a, param=b, sqlfile=q.sql # note, param=c\n\n\noutput=o.csv\nnothing=here\n");
    ASSERT_EQ(db.size(), 2u);
    EXPECT_EQ(text(db[0], "param"), "[a|b]");
    EXPECT_EQ(text(db[0], "sqlfile"), "q.sql");
    // A db map has an output entry even when its line names none, whereas an absent param stays
    // absent, as the next check shows.
    EXPECT_EQ(text(db[0], "output"), "");
    EXPECT_EQ(text(db[1], "param"), "<none>");
    EXPECT_EQ(text(db[1], "output"), "o.csv");

    // Only the first of the three lines gives a map. The second has no keyword; in the third, one
    // keyword is blank and the other holds a second =, so neither counts.
    const auto mail = parse_mail_task_excute_file(
        "keyword=日报, keyword=基金, outputpath=D:\\in, prefix=, notkeyword=周报\n"
        "outputpath=D:\\only\nkeyword= , keyword=x=y\n");
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(text(mail[0], "keyword"), "[日报|基金]");
    EXPECT_EQ(text(mail[0], "notkeyword"), "[周报]");
    EXPECT_EQ(text(mail[0], "outputpath"), "D:\\in");
    EXPECT_EQ(text(mail[0], "prefix"), "");

    // A repeated output keeps the last value instead of collecting a list, and the CR of the line
    // end must not stick to it. The ; and : inside filter belong to its value.
    const auto pb = parse_pb_excute_file("type=cc, filter=x:1;y:2, output=a.csv, output=b.csv\r\n");
    ASSERT_EQ(pb.size(), 1u);
    EXPECT_EQ(text(pb[0], "filter"), "x:1;y:2");
    EXPECT_EQ(text(pb[0], "output"), "b.csv");
    EXPECT_EQ(text(pb[0], "inputpath"), "<none>");

    const auto mix = parse_datamix_excute_file("origfilepath=/in,origfilename=a.xlsx,dellinekeyword=机密\n");
    ASSERT_EQ(mix.size(), 1u);
    EXPECT_EQ(text(mix[0], "dellinekeyword"), "机密");
}

TEST(LegacyCharset, TheWholeFileDecides)
{
    TempDir dir;
    // The first 2000 bytes are ASCII, the same in both encodings, so a detector that looked only
    // at the beginning could not tell the two Chinese files apart.
    const std::string late_chinese = std::string(2000, 'a') + encode_text("日报", "GB18030", true);
    dir.write("gb.txt", late_chinese);
    dir.write("utf8.txt", std::string(2000, 'a') + "日报");
    dir.write("ascii.txt", "plain");
    EXPECT_EQ(detect_charset(dir.file("gb.txt")), "GB18030");
    // The six Chinese bytes also form three valid GB18030 pairs (E6 97, A5 E6, 8A A5), so UTF-8
    // has to win when both readings fit. Pure ASCII follows the same rule.
    EXPECT_EQ(detect_charset(dir.file("utf8.txt")), "UTF-8");
    EXPECT_EQ(detect_charset(dir.file("ascii.txt")), "UTF-8");
}

namespace {

// A legacy installation: Config/NewTask.xml in GBK with its GBK declaration, and the condition
// files beside it.
struct Legacy {
    TempDir dir;
    std::string list;
    Legacy()
    {
        // Encrypted with the same Crypt the tests later decrypt with. The plain texts are what the
        // tests search the console and task.xml for.
        const std::string db_pass = Crypt::encrypt("Db-pass-1");
        const std::string mail_pass = Crypt::encrypt("Mail-pass-1");
        const std::string proxy_pass = Crypt::encrypt("Proxy-pass-1");
        // Eight entries: five that convert, two skipped silently and one whose password does not
        // decrypt. Tests that count tasks rely on this split: 5 when the condition files are in
        // order, 4 once Config/mix.txt is spoiled. The types PB, db, Mail and mail cover mixed
        // case.
        list =
            "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<tasks>\n"
            "<taskinfo name=\"恒生持仓\" type=\"PB\"><shedule mode=\"loop\" starttime=\"08:00\" endtime=\"18:00\" "
            "interval=\"30\"/>"
            "<taskfile filename=\"Config/pb.txt\"/><pbconfig broker=\"HS\"/></taskinfo>\n"
            "<taskinfo name=\"库表导出\" type=\"db\"><shedule mode=\"target\" starttime=\"09:30\"/>"
            "<taskfile filename=\"Config/db.txt\"/><dbconfig dbtype=\"MySQL\" address=\"db:3306\" user=\"ops\" "
            "password=\"" +
            db_pass +
            "\"/></taskinfo>\n"
            "<taskinfo name=\"估值邮件\" type=\"Mail\"><shedule mode=\"once\"/><taskfile filename=\"Config/mail.txt\"/>"
            "<mailconfig poptype=\"1\" protocol=\"imap\" address=\"mail.example\" user=\"ops\" password=\"" +
            mail_pass +
            "\" retry_cnt=\"5\" sub_flag=\"1\" attach_flag=\"0\" use_prox=\"1\" prox_ip=\" 10.0.0.9 \" "
            "prox_port=\"8080\" "
            "prox_user=\"pu\" prox_pass=\"" +
            proxy_pass +
            "\"/></taskinfo>\n"
            "<taskinfo name=\"Notes邮件\" type=\"mail\"><shedule mode=\"once\"/><taskfile "
            "filename=\"Config/mail.txt\"/>"
            "<mailconfig poptype=\"0\" protocol=\"lotus\" nsffile=\"mail/ops.nsf\" sub_flag=\"\" "
            "attach_flag=\"1\"/></taskinfo>\n"
            "<taskinfo name=\"脱敏\" type=\"datamix\"><shedule mode=\"once\"/><taskfile filename=\"Config/mix.txt\"/>"
            "<datamixconfig/></taskinfo>\n"
            // invalid entries: skipped without a message
            "<taskinfo name=\"夜间\" type=\"pb\"><shedule mode=\"loop\" starttime=\"18:00\" endtime=\"08:00\" "
            "interval=\"5\"/>"
            "<taskfile filename=\"Config/pb.txt\"/><pbconfig broker=\"HS\"/></taskinfo>\n"
            "<taskinfo name=\"大写协议\" type=\"mail\"><shedule mode=\"once\"/><taskfile filename=\"Config/mail.txt\"/>"
            "<mailconfig poptype=\"0\" protocol=\"POP3\" address=\"m\" user=\"u\" password=\"" +
            mail_pass +
            "\" retry_cnt=\"0\"/></taskinfo>\n"
            // a password that does not decrypt
            "<taskinfo name=\"坏密码\" type=\"db\"><shedule mode=\"once\"/><taskfile filename=\"Config/db.txt\"/>"
            "<dbconfig dbtype=\"oracle\" address=\"a\" user=\"ops\" password=\"" +
            std::string(32, 'z') +
            "\"/></taskinfo>\n"
            "</tasks>\n";
        // Strict encoding makes the fixture throw if a character has no GBK form, rather than drop
        // it from the list.
        dir.write("Config/NewTask.xml", encode_text(list, "GBK", true));
        // The tool does not know the type trealdeal: it prints a message and still writes the row,
        // with file_type 0.
        dir.write("Config/pb.txt", "type=trealdeal, filter=x:1;y:2, inputpath=/in, output=hold.csv, outputpath=/out\n");
        // The second row has five params where the tool allows four. It stays in the result, but
        // with param1 empty.
        dir.write("Config/db.txt",
                  "param=a, param=b, sqlfile=q.sql, output=o.csv, outputpath=/out\n"
                  "param=1,param=2,param=3,param=4,param=5,sqlfile=r.sql,output=r.csv,outputpath=/out\n");
        // Shared by the three mail entries. Unlike the list it declares no encoding, so only its
        // bytes reveal it.
        dir.write(
            "Config/mail.txt",
            encode_text("keyword=日报, keyword=基金, notkeyword=周报, outputpath=/mail, uncompress_pwd=Zip-pass-1\n",
                        "GB18030", true));
        // Belongs to 脱敏 alone, so other tests can spoil this file and make exactly one task fail.
        dir.write("Config/mix.txt",
                  "origfilepath=/in,origfilename=a.xlsx,newfilepath=/out,newfilename=b.xlsx,dellinekeyword=机密\n");
    }
};

}  // namespace

TEST(Upgrade, EveryKindIsConvertedAndTheMainProgramLoadsAndSavesTheFileUnchanged)
{
    Legacy legacy;
    const TempDir& dir = legacy.dir;
    const std::string original = read_all(dir.path() / "Config/NewTask.xml");
    int status = 0;
    // Empty args leave the tool on its defaults, which the console header spells out: folder
    // Config, source NewTask.xml, target task.xml.
    const std::string console = run_upgrade(dir, "", &status, dir.str());
    // The bad password of 坏密码 is reported and its task left out, yet the exit code stays 0; an
    // unreadable condition file, by contrast, gives 1.
    EXPECT_EQ(exit_code(status), 0) << console;
    // rfind from position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(console.rfind("开始升级\n配置路径：Config，源任务文件：NewTask.xml，目标任务文件：task.xml\n", 0), 0u)
        << console;
    EXPECT_NE(console.find("--------升级任务: [\t恒生持仓\t]--------\n\t任务类型: pb, 任务配置文件: Config/pb.txt"),
              std::string::npos);
    EXPECT_NE(console.find("file type trealdeal not recognize."), std::string::npos);
    EXPECT_NE(console.find("此版本db任务不支持超过4个参数"), std::string::npos);
    EXPECT_NE(console.find("任务坏密码用户ops密码无效，请重新配置密码。"), std::string::npos);
    EXPECT_NE(console.find("--------升级任务成功: [\t脱敏\t]--------"), std::string::npos);
    // Nothing may follow the closing line, so the end of the output is compared, not searched.
    EXPECT_EQ(console.substr(console.size() - std::string("升级完成!\n").size()), "升级完成!\n");
    EXPECT_EQ(console.find("夜间"), std::string::npos);
    EXPECT_EQ(console.find("大写协议"), std::string::npos);
    for (const char* secret : {"Db-pass-1", "Mail-pass-1", "Proxy-pass-1", "Zip-pass-1"})
        EXPECT_EQ(console.find(secret), std::string::npos) << secret;

    // the legacy list was repaired, its original kept
    EXPECT_EQ(read_all(dir.path() / "Config/NewTask.xml.bak"), original);
    const std::string repaired = read_all(dir.path() / "Config/NewTask.xml");
    // The declaration has to change along with the bytes: UTF-8 text still labelled gbk would be
    // decoded wrongly by a reader that goes by the label.
    EXPECT_EQ(repaired.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    EXPECT_NE(repaired.find("恒生持仓"), std::string::npos);

    const std::string written = read_all(dir.path() / "task.xml");
    // Covers the unzip password too, which mail.txt holds in plain text and the tool has to
    // encrypt.
    for (const char* secret : {"Db-pass-1", "Mail-pass-1", "Proxy-pass-1", "Zip-pass-1"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
    std::vector<TaskPtr> tasks;
    ASSERT_TRUE(load_task_xml(tasks, {}, dir.file("task.xml")));
    // Eight entries less the two invalid ones and 坏密码. The order of the list is kept, and the
    // indexes below depend on it.
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_EQ(tasks[0]->name, "恒生持仓");
    // Mode loop becomes the repeated pattern, and mode target the timer pattern checked for
    // tasks[1].
    EXPECT_EQ(tasks[0]->timer_param->repeated_pattern, RepeatedPatternRepeated);
    EXPECT_EQ(tasks[0]->timer_param->interval, 30);
    EXPECT_EQ(tasks[0]->timer_param->start_time + tasks[0]->timer_param->end_time, "08:0018:00");
    auto pb_row = std::dynamic_pointer_cast<ConditionPB>(tasks[0]->filter->filter_conditions.at(0));
    ASSERT_TRUE(pb_row);
    EXPECT_EQ(pb_row->file_type, 0);
    EXPECT_EQ(pb_row->field_filter_text(), "x:1;y:2");
    EXPECT_EQ(tasks[1]->timer_param->repeated_pattern, RepeatedPatternTimer);
    auto db_client = std::dynamic_pointer_cast<DBClientMySQL>(tasks[1]->filter->client);
    ASSERT_TRUE(db_client);
    EXPECT_EQ(Crypt::decrypt(db_client->password), "Db-pass-1");
    auto db_rows = tasks[1]->filter->filter_conditions;
    ASSERT_EQ(db_rows.size(), 2u);
    EXPECT_EQ(std::static_pointer_cast<ConditionDB>(db_rows[0])->param1 +
                  std::static_pointer_cast<ConditionDB>(db_rows[0])->param2,
              "ab");
    EXPECT_EQ(std::static_pointer_cast<ConditionDB>(db_rows[1])->param1, "");
    auto mail_client = std::dynamic_pointer_cast<MailClient>(tasks[2]->filter->client);
    ASSERT_TRUE(mail_client);
    // The entry's poptype 1 and protocol imap must together come out as proto_type 1 with SSL on.
    EXPECT_EQ(mail_client->proto_type, 1);
    EXPECT_TRUE(mail_client->use_ssl);
    EXPECT_EQ(Crypt::decrypt(mail_client->password), "Mail-pass-1");
    EXPECT_TRUE(tasks[2]->use_proxy);
    ASSERT_TRUE(tasks[2]->proxy);
    // The list has a blank on each side of this address, and conversion must trim them.
    EXPECT_EQ(tasks[2]->proxy->address, "10.0.0.9");
    EXPECT_EQ(tasks[2]->proxy->port, 8080);
    EXPECT_EQ(Crypt::decrypt(tasks[2]->proxy->password), "Proxy-pass-1");
    auto mail_row = std::dynamic_pointer_cast<ConditionMail>(tasks[2]->filter->filter_conditions.at(0));
    ASSERT_TRUE(mail_row);
    // The separate keyword items of mail.txt become one text joined by ;.
    EXPECT_EQ(mail_row->keyword(), "日报;基金");
    EXPECT_EQ(mail_row->dismiss_word(), "周报");
    EXPECT_EQ(Crypt::decrypt(mail_row->unzip_password), "Zip-pass-1");
    // Protocol lotus selects another client class, so the cast itself checks the choice: null
    // means some other client was built.
    auto lotus = std::dynamic_pointer_cast<MailClientLotus>(tasks[3]->filter->client);
    ASSERT_TRUE(lotus);
    EXPECT_EQ(lotus->file_name, "mail/ops.nsf");
    EXPECT_EQ(tasks[4]->filter->filter_conditions.size(), 1u);
    EXPECT_NE(tasks[0]->uuid, tasks[1]->uuid);

    // the main program saves what it loaded byte for byte
    ASSERT_TRUE(save_task_xml(tasks, dir.file("saved.xml")));
    // Comparing bytes instead of tasks also shows a field that loading dropped or saving
    // reformatted.
    EXPECT_EQ(read_all(dir.path() / "saved.xml"), written);
}

// Separates two degrees of failure: a bad task costs only itself and gives exit code 1, while an
// unusable list gives 2 and leaves task.xml untouched, without even a backup.
TEST(Upgrade, FailuresAreReportedAndNothingIsLost)
{
    {
        // a task whose condition file is missing fails; the others are written; the older
        // task.xml is kept as a backup
        Legacy legacy;
        fs::remove(legacy.dir.path() / "Config/mix.txt");
        legacy.dir.write("task.xml", "older");
        int status = 0;
        const std::string console = run_upgrade(legacy.dir, "", &status, legacy.dir.str());
        EXPECT_EQ(exit_code(status), 1) << console;
        EXPECT_NE(console.find("升级任务失败 脱敏 任务配置文件无法读取：Config/mix.txt"), std::string::npos) << console;
        EXPECT_EQ(read_all(legacy.dir.path() / "task.xml.bak"), "older");
        std::vector<TaskPtr> tasks;
        ASSERT_TRUE(load_task_xml(tasks, {}, legacy.dir.file("task.xml")));
        EXPECT_EQ(tasks.size(), 4u);
        // a second run keeps the first run's output beside the first backup
        const std::string first = read_all(legacy.dir.path() / "task.xml");
        // The first run's output is read before this call, which replaces it. A backup name
        // already taken is not reused: the new copy goes to .bak.1, so the oldest file survives.
        run_upgrade(legacy.dir, "", &status, legacy.dir.str());
        EXPECT_EQ(read_all(legacy.dir.path() / "task.xml.bak"), "older");
        EXPECT_EQ(read_all(legacy.dir.path() / "task.xml.bak.1"), first);
    }
    struct Case {
        const char* name;
        std::string list;  // empty: no list at all
    } cases[] = {{"missing list", ""}, {"not XML", "<tasks><taskinfo name=\"x\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.list.empty()) dir.write("Config/NewTask.xml", c.list);
        dir.write("task.xml", "older");
        int status = 0;
        const std::string console = run_upgrade(dir, "", &status, dir.str());
        EXPECT_EQ(exit_code(status), 2) << console;
        EXPECT_EQ(read_all(dir.path() / "task.xml"), "older");
        EXPECT_FALSE(fs::exists(dir.path() / "task.xml.bak"));
        EXPECT_EQ(console.find("升级完成!"), std::string::npos);
    }
}

TEST(Upgrade, ABareListNameWritesToTheParentAndNoValidEntryLeavesAnEmptyFile)
{
    TempDir dir;
    // The only entry is not valid, so it is skipped without counting as a failure: exit code 0,
    // and task.xml is created with 0 bytes rather than an empty tasks element.
    dir.write("legacy/old.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><tasks><taskinfo name=\"x\" type=\"pb\">"
              "<shedule mode=\"never\"/></taskinfo></tasks>");
    int status = 0;
    // The tool starts inside the list's own folder and gets just a file name, so the target lies
    // one level up.
    const std::string console = run_upgrade(dir, "old.xml", &status, dir.file("legacy"));
    EXPECT_EQ(exit_code(status), 0) << console;
    EXPECT_NE(console.find("目标任务文件：../task.xml"), std::string::npos) << console;
    ASSERT_TRUE(fs::exists(dir.path() / "task.xml"));
    EXPECT_EQ(fs::file_size(dir.path() / "task.xml"), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "legacy/old.xml.bak"));  // UTF-8 already: not rewritten
    // On Linux a backslash is an ordinary file name character, so a target built with one would
    // appear in this folder as an oddly named file.
    for (const auto& entry : fs::directory_iterator(dir.path() / "legacy"))
        EXPECT_EQ(path_text(entry.path().filename()).find('\\'), std::string::npos);
}

TEST(LegacyCharset, TheFirstInvalidByteOfEachReading)
{
    struct Case {
        std::string bytes;
        // nullopt means valid to the end; a number is the offset where the first bad character
        // starts, not necessarily the byte that breaks it.
        std::optional<size_t> utf8, gb18030;
    };
    // For ED A0 80, UTF-8 refuses the sequence from its start, 0, while GB18030 takes ED A0 as a
    // pair and is left with a lone 80 at 2.
    const std::vector<Case> cases = {
        {"plain", std::nullopt, std::nullopt},
        {"日报", std::nullopt, std::nullopt},  // UTF-8 Chinese often reads as GB18030 pairs too
        {encode_text("日报", "GB18030", true), 0, std::nullopt},
        {"ab\xFF", 2, 2},
        {"ab\x81", 2, 2},  // cut short
        {"\xC0\x80", 0, std::nullopt},  // an overlong form
        {"\xED\xA0\x80", 0, 2},  // a surrogate
        {"\x81\x30\x81\x30", 0, std::nullopt},  // GB18030 four bytes
        {"\x85\x30\x81\x30", 0, 0},  // four bytes in no assigned range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_invalid_utf8(c.bytes), c.utf8) << c.bytes;
        EXPECT_EQ(first_invalid_gb18030(c.bytes), c.gb18030) << c.bytes;
    }
}

// The tool has to find out what the path is before reading it: opening a pipe that has no writer
// blocks, and /dev/zero never ends.
TEST(Upgrade, ConditionFilesThatAreNoRegularFilesOrTooLargeFailTheirTaskAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;
    } cases[] = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "不是普通文件"},
        {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "不是普通文件"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "不是普通文件"},
        {"too large",
         [](const fs::path& p) {
             // The temporary stream is closed at the end of this statement, so the text is in the
             // file before the resize.
             std::ofstream(p) << "origfilepath=/in\n";
             // 64 << 20 is 67108864 bytes, and one more is the smallest size over the limit. The
             // added part reads as zeros.
             fs::resize_file(p, (size_t(64) << 20) + 1);
         },
         "文件超过64MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since a run rewrites the list and task.xml.
        Legacy legacy;
        fs::remove(legacy.dir.path() / "Config/mix.txt");
        c.make(legacy.dir.path() / "Config/mix.txt");
        int status = 0;
        const std::string console = run_upgrade(legacy.dir, "", &status, legacy.dir.str());
        EXPECT_EQ(exit_code(status), 1) << console;
        EXPECT_NE(console.find("升级任务失败 脱敏 任务配置文件无法读取：Config/mix.txt，" + c.error), std::string::npos)
            << console;
        std::vector<TaskPtr> tasks;
        ASSERT_TRUE(load_task_xml(tasks, {}, legacy.dir.file("task.xml")));
        EXPECT_EQ(tasks.size(), 4u);
    }
}

TEST(Upgrade, AValueThatXmlCannotHoldFailsItsTaskNamingTheField)
{
    Legacy legacy;
    // The NUL is appended as a char because a literal converted to std::string would end at it and
    // lose 密. XML cannot hold this character even as a reference, so the task has to fail.
    legacy.dir.write("Config/mix.txt",
                     std::string("origfilepath=/in,origfilename=a.xlsx,newfilepath=/out,newfilename=b.xlsx,"
                                 "dellinekeyword=机") +
                         '\0' + "密\n");
    int status = 0;
    const std::string console = run_upgrade(legacy.dir, "", &status, legacy.dir.str());
    EXPECT_EQ(exit_code(status), 1) << console;
    EXPECT_NE(console.find("升级任务失败 脱敏 字段[dellinekeyword]含有XML不能保存的控制字符(0x00)"), std::string::npos)
        << console;
    std::vector<TaskPtr> tasks;
    ASSERT_TRUE(load_task_xml(tasks, {}, legacy.dir.file("task.xml")));  // the others load
    EXPECT_EQ(tasks.size(), 4u);
}

TEST(Upgrade, AListValidInNoEncodingIsReportedWithWhereItFails)
{
    TempDir dir;
    // 脱 starts at byte 62 and takes E8 84 B1, so FF is at 65, the first byte UTF-8 refuses.
    // GB18030 reads E8 84 as a pair and then meets B1 FF, which is none, so it fails at 64.
    dir.write("Config/NewTask.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tasks><taskinfo name=\"脱\xFF敏\" type=\"datamix\">"
              "<shedule mode=\"once\"/><taskfile filename=\"Config/mix.txt\"/><datamixconfig/></taskinfo></tasks>\n");
    dir.write("Config/mix.txt", "origfilepath=/in,origfilename=a.xlsx,newfilepath=/out,newfilename=b.xlsx\n");
    int status = 0;
    const std::string console = run_upgrade(dir, "", &status, dir.str());
    // The list is still read, as GB18030, but a reading that may garble names must not pass for
    // full success.
    EXPECT_EQ(exit_code(status), 1) << console;
    EXPECT_NE(console.find("任务列表既不是有效的UTF-8（偏移65处起无效），也不是有效的GB18030（偏移64处起无效），"
                           "已按GB18030读取"),
              std::string::npos)
        << console;
}
