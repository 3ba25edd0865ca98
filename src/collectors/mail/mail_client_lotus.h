#pragma once
// The Lotus client: reads the folders of a Notes mail database through the Notes client
// installed on this machine (Windows), newest document first, down to a cut-off in UTC+8.
#include <memory>

#include "collectors/mail/mail_client.h"
#include "platform/notes.h"

namespace tavrin {

// A Notes document seen as a mail: its Subject, its PostedDate and its attached files.
class MailNotes : public Mail {
public:
    explicit MailNotes(std::shared_ptr<platform::notes::Document> document);

    std::shared_ptr<platform::notes::Document> document;

    // Every "$FILE" item's file, in item order, each extracted through a temporary file that
    // is removed before the next one is taken (also when the extraction fails).
    std::vector<Attachment> get_attachment() const override;
};

class MailClientLotus : public MailClient {
    TAVRIN_RECORD(MailClientLotus)
public:
    MailClientLotus() = default;
    std::string file_name;  // the .nsf mail database

    bool connect() override;
    void get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each) override;

    // Opens a Notes session; tests put a fake of the Notes client here.
    static std::function<std::unique_ptr<platform::notes::Session>()>& session_factory();

private:
    std::shared_ptr<platform::notes::ComScope> com_;  // released with the client
    std::shared_ptr<platform::notes::Session> session_;
    std::shared_ptr<platform::notes::Database> database_;
};

}  // namespace tavrin
