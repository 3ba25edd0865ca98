#include "collectors/mail/mail_client_lotus.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/uuid.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;
namespace notes = platform::notes;

const FieldTable& MailClientLotus::field_table()
{
    // a Lotus client keeps only its protocol and its database
    static const FieldTable t = Fields<MailClientLotus>()
                                    .integer("proto_type", static_cast<int MailClientLotus::*>(&MailClient::proto_type))
                                    .text("file_name", &MailClientLotus::file_name);
    return t;
}

namespace {

std::string first_text(const std::vector<notes::NotesValue>& values)
{
    if (values.empty()) return {};
    if (const auto* s = std::get_if<std::string>(&values[0])) return *s;
    return {};
}

// Removes its file when it goes.
struct TemporaryFile {
    fs::path path;
    ~TemporaryFile()
    {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

MailNotes::MailNotes(std::shared_ptr<notes::Document> doc) : document(std::move(doc))
{
    subject = first_text(document->get_item_value("Subject"));
    const auto posted = document->get_item_value("PostedDate");
    if (!posted.empty())
        if (const auto* t = std::get_if<notes::NotesTime>(&posted[0])) date = ZonedTime{t->utc, t->offset_minutes};
}

std::vector<Attachment> MailNotes::get_attachment() const
{
    std::vector<Attachment> out;
    for (const auto& item : document->items()) {
        if (item->name() != "$FILE") continue;
        const std::string file_name = first_text(item->values());
        auto attachment = document->get_attachment(file_name);
        if (!attachment) throw Error(format("no attachment named {}", file_name));
        TemporaryFile tmp{fs::temp_directory_path() / ("tavrin-notes-" + platform::new_time_uuid())};
        std::ofstream(tmp.path, std::ios::binary).close();  // created empty, closed for the Notes client
        attachment->extract_file(path_text(tmp.path));
        std::ifstream in(tmp.path, std::ios::binary);
        if (!in) throw Error(format("cannot read the extracted attachment {}", file_name));
        std::ostringstream bytes;
        bytes << in.rdbuf();
        out.emplace_back(file_name, bytes.str());
    }
    return out;
}

std::function<std::unique_ptr<notes::Session>()>& MailClientLotus::session_factory()
{
    static std::function<std::unique_ptr<notes::Session>()> factory = notes::create_session;
    return factory;
}

bool MailClientLotus::connect()
{
    database_.reset();
    session_.reset();
    if (!com_) {
        TLOG_DEBUG("before CoInitialize()");
        com_ = std::make_shared<notes::ComScope>();
        TLOG_DEBUG("after CoInitialize()");
    }
    try {
        session_ = session_factory()();
    } catch (const std::exception& e) {
        TLOG_ERROR("Lotus Notes Client is not installed.");
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
    database_ = session_->get_database("", file_name);
    if (!database_) {
        TLOG_ERROR(format("Open database error, file name: {}", file_name));
        return false;
    }
    if (!database_->is_open()) {
        TLOG_INFO("Lotus Notes is not open, Tavrin open it.");
        database_->open_mail();
    }
    TLOG_INFO("Lotus Notes Client init success!");
    return true;
}

void MailClientLotus::get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each)
{
    if (!database_) throw Error("the Notes database is not open");
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const ZonedTime cut_off{now - days(start_day), 8 * 60};  // the time of day stays
    TLOG_INFO(format("扫描 [{}] 时间后的邮件:", cut_off.format("%Y-%m-%d %H:%M:%S")));
    for (const auto& view : database_->views()) {
        if (!view->is_folder()) continue;
        TLOG_INFO(format("扫描视图: {}", view->name()));
        std::shared_ptr<notes::Document> doc = view->get_last_document();
        while (doc) {
            auto mail = std::make_shared<MailNotes>(doc);
            if (mail->date) {
                if (mail->date->utc < cut_off.utc) break;
                each(std::make_unique<MailStore>(0, std::string(), mail));
            }
            doc = view->get_prev_document(*doc);
        }
    }
}

}  // namespace tavrin
