// The Lotus client over an in-process fake of the Notes client: connecting, the walk of the
// folders down to the cut-off, and the attachments taken through temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client_lotus.h"
#include "model/serialize.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/fs.h"

using namespace tavrin;
using namespace tavrin::platform::notes;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::seconds;

namespace {

struct FakeFile {
    std::string name;
    std::string content;
    // Makes the extraction throw after the path was recorded, to test the clean-up of a temporary
    // file.
    bool fails = false;
};

struct FakeDoc {
    std::string subject;
    // When empty, the document answers PostedDate with no values, as for a draft that was never
    // sent.
    std::optional<std::chrono::sys_seconds> posted;
    std::vector<FakeFile> files;
};

// What the fake saw, shared by all its objects.
struct Journal {
    // One line per call, in call order, so a test can compare the exact path of a walk and see
    // which views were left alone.
    std::vector<std::string> calls;
    // Paths handed to extract_file, including those whose extraction then failed.
    std::vector<fs::path> extracted_to;
};

class FakeItem : public Item {
public:
    FakeItem(std::string name, std::vector<NotesValue> values) : name_(std::move(name)), values_(std::move(values)) {}
    std::string name() override { return name_; }
    std::vector<NotesValue> values() override { return values_; }

private:
    std::string name_;
    std::vector<NotesValue> values_;
};

class FakeObject : public EmbeddedObject {
public:
    FakeObject(FakeFile file, Journal& j) : file_(std::move(file)), journal_(j) {}
    void extract_file(const std::string& path) override
    {
        // Recorded before the possible throw, so a test can still check that the file of a failed
        // extraction is gone.
        journal_.extracted_to.push_back(path);
        EXPECT_TRUE(fs::exists(path)) << "the temporary file exists before the extraction";
        if (file_.fails) throw NotesError("ExtractFile: disk full");
        // Binary mode keeps the content byte for byte, line ends and zeros included. The stream is
        // a temporary, so it is flushed and closed by the end of this statement, before the caller
        // reads the file.
        std::ofstream(path, std::ios::binary) << file_.content;
    }

private:
    FakeFile file_;
    Journal& journal_;
};

// Holds its own copy of the document data and can outlive the view that made it. The journal is
// only referenced and must live longer than the document.
class FakeDocument : public Document {
public:
    FakeDocument(const FakeDoc& d, size_t at, Journal& j) : doc(d), index(at), journal(j) {}
    std::vector<NotesValue> get_item_value(const std::string& name) override
    {
        if (name == "Subject") return {doc.subject};
        // Notes gives the time labelled with the machine's zone; here UTC+8
        if (name == "PostedDate" && doc.posted) return {NotesTime{*doc.posted, 480}};
        // An item the document does not have gives an empty list, not an error; a missing posted
        // time takes this way too.
        return {};
    }
    std::vector<std::unique_ptr<Item>> items() override
    {
        std::vector<std::unique_ptr<Item>> out;
        // An ordinary item comes first, so the code under test has to pick out the $FILE items by
        // name. The first value of a $FILE item is the attachment's file name.
        out.push_back(std::make_unique<FakeItem>("Body", std::vector<NotesValue>{std::string("text")}));
        for (const auto& f : doc.files)
            out.push_back(std::make_unique<FakeItem>("$FILE", std::vector<NotesValue>{f.name, std::string()}));
        return out;
    }
    std::unique_ptr<EmbeddedObject> get_attachment(const std::string& file_name) override
    {
        for (const auto& f : doc.files)
            if (f.name == file_name) return std::make_unique<FakeObject>(f, journal);
        // A name without a matching file gives a null pointer. With two files of the same name the
        // loop above would return the first.
        return nullptr;
    }
    FakeDoc doc;
    size_t index;
    Journal& journal;
};

struct FakeFolder {
    std::string name;
    // False makes this a plain view, which the client is expected to pass over without asking for
    // its documents.
    bool is_folder = true;
    std::vector<FakeDoc> docs;  // first to last
};

// Serves the documents from last to first. It keeps no position of its own: the step back starts
// from the index stored in the document passed in.
class FakeView : public View {
public:
    FakeView(FakeFolder f, Journal& j) : folder_(std::move(f)), journal_(j) {}
    bool is_folder() override { return folder_.is_folder; }
    std::string name() override { return folder_.name; }
    std::unique_ptr<Document> get_last_document() override
    {
        // Logged even when the folder is empty, so the journal shows that the folder was visited.
        journal_.calls.push_back("last " + folder_.name);
        return at(folder_.docs.size());
    }
    std::unique_ptr<Document> get_prev_document(Document& d) override
    {
        // The cast to a reference throws if a document of another type is passed in, which fails
        // the test at once.
        auto& doc = dynamic_cast<FakeDocument&>(d);
        // The entry names the document the step starts from, not the one it returns: "prev
        // ($Inbox) newest" is the call that fetches the draft.
        journal_.calls.push_back("prev " + folder_.name + " " + doc.doc.subject);
        // The index counts from 0 and at() counts from 1, so passing the index unchanged moves one
        // document back.
        return at(doc.index);
    }

private:
    // Gives the document just before position "after", or null at the start. With four documents,
    // at(4) returns docs[3] with index 3, the next step calls at(3) for docs[2], and after docs[0]
    // at(0) ends the walk.
    std::unique_ptr<Document> at(size_t after)
    {
        if (after == 0) return nullptr;
        return std::make_unique<FakeDocument>(folder_.docs[after - 1], after - 1, journal_);
    }
    FakeFolder folder_;
    Journal& journal_;
};

class FakeDatabase : public Database {
public:
    FakeDatabase(std::vector<FakeFolder> f, bool open, Journal& j) : folders_(std::move(f)), open_(open), journal_(j) {}
    bool is_open() override { return open_; }
    void open_mail() override
    {
        journal_.calls.push_back("OpenMail");
        // Changes this database object alone; the flag in FakeNotes stays as the test set it, so a
        // new connection would find the database closed again.
        open_ = true;
    }
    std::vector<std::unique_ptr<View>> views() override
    {
        std::vector<std::unique_ptr<View>> out;
        // Each view gets a copy of its folder, in the order the test listed them, which is the
        // order the walk is checked against.
        for (const auto& f : folders_) out.push_back(std::make_unique<FakeView>(f, journal_));
        return out;
    }

private:
    std::vector<FakeFolder> folders_;
    bool open_;
    Journal& journal_;
};

// A Notes client with one database file.
struct FakeNotes {
    // The one database name get_database finds; any other gives null, which is how a test provokes
    // the open failure.
    std::string file = "mail/ops.nsf";
    // Set to false to make the client go through open_mail when it connects.
    bool open = true;
    std::vector<FakeFolder> folders;
    Journal journal;

    void install()
    {
        // The factory keeps a pointer to this object, so the FakeNotes must stay alive for as long
        // as a client may ask for a session.
        MailClientLotus::session_factory() = [this]() -> std::unique_ptr<Session> {
            return std::make_unique<S>(*this);
        };
    }
    struct S : Session {
        explicit S(FakeNotes& n) : notes(n) {}
        std::unique_ptr<Database> get_database(const std::string& server, const std::string& file_name) override
        {
            // Written before the name is checked, so a failed lookup is recorded as well. The
            // quotes make an empty server name visible.
            notes.journal.calls.push_back("GetDatabase '" + server + "' " + file_name);
            if (file_name != notes.file) return nullptr;
            // The database takes copies of the folders and of the open flag as they are now; only
            // the journal stays shared with the test.
            return std::make_unique<FakeDatabase>(notes.folders, notes.open, notes.journal);
        }
        FakeNotes& notes;
    };
};

class LotusTest : public ::testing::Test {
protected:
    // The factory is shared by the tests, and install() leaves in it a pointer to a local object.
    // Putting the platform's function back keeps a later test from calling through that pointer
    // after the object is gone.
    void TearDown() override { MailClientLotus::session_factory() = create_session; }
};

// Whole seconds, because the posted times of the documents are stored in that precision.
std::chrono::sys_seconds now() { return std::chrono::floor<seconds>(std::chrono::system_clock::now()); }

// Runs get_new_mail and collects the subjects in the order of delivery, checking on the way that
// each store arrives with index 0 and an empty mail path.
std::vector<std::string> walk(MailClientLotus& client, int start_day)
{
    std::vector<std::string> subjects;
    client.get_new_mail(start_day, [&](std::unique_ptr<MailStore> store) {
        EXPECT_EQ(store->index, 0);
        EXPECT_EQ(store->mail_path, "");
        subjects.push_back(store->mail->subject);
    });
    return subjects;
}

}  // namespace

TEST_F(LotusTest, ConnectOpensTheDatabaseOfThisMachineAndReportsEachFailure)
{
    FakeNotes notes;
    // A closed database forces the longer way through connect, with OpenMail as a second call.
    notes.open = false;
    notes.install();
    MailClientLotus client;
    client.file_name = "mail/ops.nsf";
    {
        LogCapture logs;
        EXPECT_TRUE(client.connect());
        // The empty server name between the quotes is what asks for the database on this machine.
        EXPECT_EQ(notes.journal.calls, (std::vector<std::string>{"GetDatabase '' mail/ops.nsf", "OpenMail"}));
        EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "before CoInitialize()"));
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Lotus Notes is not open, Tavrin open it."));
        EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Lotus Notes Client init success!"));
    }
    {
        // The same client connects again with another name, so the failure must also replace the
        // connection made above.
        client.file_name = "mail/missing.nsf";
        LogCapture logs;
        EXPECT_FALSE(client.connect());
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Open database error, file name: mail/missing.nsf"));
        // After a failed connect, reading mail throws instead of quietly delivering nothing.
        EXPECT_THROW(client.get_new_mail(0, [](std::unique_ptr<MailStore>) {}), std::exception);
    }
    {
        // no Notes client at all: the platform's own session
        MailClientLotus::session_factory() = create_session;
        LogCapture logs;
        EXPECT_FALSE(client.connect());
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Lotus Notes Client is not installed."));
    }
}

TEST_F(LotusTest, FoldersAreWalkedBackwardsDownToTheCutOff)
{
    // Taken once, so the posted times are fixed relative to each other. The 60 seconds on either
    // side of the one-day mark leave room for the client reading the clock a little later.
    const auto t = now();
    FakeNotes notes;
    // The inbox has one document just outside the cut-off, one just inside, one without a date and
    // one new. In the second folder the order of storage shows that reading starts at the end, and
    // the last folder has nothing to read.
    notes.folders = {
        {"($Inbox)",
         true,
         {{"old", t - days(1) - seconds(60), {}},
          {"edge", t - days(1) + seconds(60), {}},
          {"draft", std::nullopt, {}},
          {"newest", t - seconds(5), {}}}},
        {"(All)", false, {{"not a folder", t, {}}}},
        {"估值", true, {{"older first", t - days(3), {}}, {"today", t - seconds(1), {}}}},
        {"empty", true, {}},
    };
    notes.install();
    MailClientLotus client;
    client.file_name = notes.file;
    ASSERT_TRUE(client.connect());
    LogCapture logs;
    // Within a folder the newest comes first, and folders follow in view order. The draft has no
    // date, so it is not delivered, yet it does not end the walk: "edge" behind it still arrives.
    EXPECT_EQ(walk(client, 1), (std::vector<std::string>{"newest", "edge", "today"}));
    // the walk of a folder ends at its first document before the cut-off; other views are not read
    EXPECT_EQ(notes.journal.calls,
              (std::vector<std::string>{"GetDatabase '' mail/ops.nsf", "last ($Inbox)", "prev ($Inbox) newest",
                                        "prev ($Inbox) draft", "prev ($Inbox) edge", "last 估值", "prev 估值 today",
                                        "last empty"}));
    // The scan line is written for a folder that is read and, as the next check shows, not for a
    // view that is skipped.
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "扫描视图: 估值"));
    EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "扫描视图: (All)"));
    // the cut-off is written in UTC+8 and keeps the time of day (the client read the clock a
    // moment after this test did)
    bool cut_off_logged = false;
    // The log shows whole seconds, so the text is tried for this test's second and the two after
    // it. The offset 480 is in minutes, 8 hours times 60.
    for (auto later : {seconds(0), seconds(1), seconds(2)})
        cut_off_logged =
            cut_off_logged || logs.contains(log4cplus::INFO_LOG_LEVEL,
                                            "扫描 [" + ZonedTime{t + later - days(1), 480}.format("%Y-%m-%d %H:%M:%S") +
                                                "] 时间后的邮件:");
    EXPECT_TRUE(cut_off_logged);
    // start day 0: only what is newer than this moment a day later is outside
    notes.journal.calls.clear();
    // The cut-off is now the moment of the call. Even "today", posted one second before the test's
    // clock reading, is older than that, so nothing is delivered.
    EXPECT_EQ(walk(client, 0), (std::vector<std::string>{}));
}

TEST_F(LotusTest, AttachmentsComeInItemOrderThroughTemporaryFilesThatAreRemoved)
{
    Journal journal;
    // The document goes straight into MailNotes without a client or session, so this test covers
    // reading one mail and nothing else.
    auto doc = std::make_shared<FakeDocument>(
        FakeDoc{"两个附件", now(), {{"估值表.xls", "A"}, {"持仓.csv", std::string("B\0C", 3)}}}, 0, journal);
    MailNotes mail(doc);
    EXPECT_EQ(mail.subject, "两个附件");
    ASSERT_TRUE(mail.date);
    // The offset comes from the zone label of the Notes time and is kept, not reduced to UTC.
    EXPECT_EQ(mail.date->offset_minutes, 480);
    // The explicit length 3 keeps the zero byte inside the second content, which shows that the
    // temporary file is read as bytes and not as text.
    EXPECT_EQ(mail.get_attachment(),
              (std::vector<Attachment>{{"估值表.xls", "A"}, {"持仓.csv", std::string("B\0C", 3)}}));
    ASSERT_EQ(journal.extracted_to.size(), 2u);
    // Each attachment gets its own path, so one extraction cannot overwrite another.
    EXPECT_NE(journal.extracted_to[0], journal.extracted_to[1]);
    for (const auto& p : journal.extracted_to) EXPECT_FALSE(fs::exists(p)) << p;

    // a failed extraction is an error for this mail, and leaves no file behind either
    journal.extracted_to.clear();
    // The third value turns on the failure: the fake throws when the temporary file already exists
    // but before any content is written.
    auto broken = std::make_shared<FakeDocument>(FakeDoc{"坏", now(), {{"a.xls", "A", true}}}, 0, journal);
    EXPECT_THROW(MailNotes(broken).get_attachment(), std::exception);
    // Proves that the extraction was really attempted; without it the next check would have no
    // path to look at.
    ASSERT_EQ(journal.extracted_to.size(), 1u);
    EXPECT_FALSE(fs::exists(journal.extracted_to[0]));
}

TEST_F(LotusTest, ATaskSavesTheAttachmentsOfItsFoldersAndKeepsOnlyItsTwoFields)
{
    TempDir dir(true);
    // The folder the condition below names as its target.
    fs::create_directories(dir.path() / "out");
    FakeNotes notes;
    // The subject and the first attachment both contain 估值表, while the second attachment does not.
    // That separates matching by attachment name from matching by subject.
    notes.folders = {
        {"($Inbox)", true, {{"估值表 今日", now() - seconds(30), {{"估值表.xls", "V"}, {"说明.txt", "T"}}}}}};
    notes.install();
    auto client = std::make_shared<MailClientLotus>();
    client->proto_type = MailProtoTypeLotus;
    client->file_name = notes.file;
    // Any value but 0 would do: reading back 0 at the end then shows that the count was not
    // stored, instead of matching by chance.
    client->retry_num = 3;
    auto f = std::make_shared<FilterMail>();
    f->name = "Notes估值";
    f->client = client;
    f->by_subject = false;  // by attachment name alone
    f->start_day = 1;  // the cut-off keeps the time of day: 0 would end at this moment
    // The first text is looked for in the attachment name and the last is the folder the file is
    // saved to.
    f->filter_conditions = {std::make_shared<ConditionMail>("估值表", "", "", "", "out")};
    f->execute({});
    EXPECT_EQ(read_all(dir.path() / "out/估值表.xls"), "V");
    // The mail's subject matches the condition, so this file would be expected here if the subject
    // counted; its absence shows that by_subject = false is respected.
    EXPECT_FALSE(fs::exists(dir.path() / "out/说明.txt"));
    // The filter writes its download record to a file named after the filter.
    EXPECT_TRUE(fs::exists(dir.path() / "config/download_info/Notes估值.txt"));

    // stored: the protocol and the database only, so the retry count reads back as 0
    const std::string xml = SerializeXML::dump({client});
    EXPECT_NE(xml.find("file_name"), std::string::npos);
    EXPECT_EQ(xml.find("retry_num"), std::string::npos) << xml;
    auto loaded = SerializeXML::load(xml);
    ASSERT_TRUE(loaded && loaded->size() == 1);
    auto back = std::dynamic_pointer_cast<MailClientLotus>((*loaded)[0].as<RecordPtr>());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->proto_type, MailProtoTypeLotus);
    EXPECT_EQ(back->file_name, notes.file);
    EXPECT_EQ(back->retry_num, 0);
}
