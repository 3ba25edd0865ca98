#pragma once
// The Exchange client: Exchange Web Services over HTTPS with the mailbox opened by its
// address (delegate access, no autodiscovery). Every mail folder of the mailbox is asked for
// the items with attachments received in the scan window, newest first.
#include <memory>
#include <vector>

#include "collectors/mail/ews_service.h"
#include "collectors/mail/mail_client.h"

namespace tavrin {

class MailClientExchange : public MailClient {
    TAVRIN_RECORD(MailClientExchange)
public:
    MailClientExchange() { proto_type = MailProtoTypeExchange; }

    bool connect() override;
    bool login() override;
    void close() override;
    void get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each) override;

    // The credentials' user name: `user` up to its first at sign.
    std::string credentials_user() const;
    // The mailbox's address: `user` after its backslash, else all of it.
    std::string mailbox_address() const;

    // Items asked for per page.
    int page_size = 100;

private:
    std::unique_ptr<EwsService> service_;  // built by connect
    std::string mailbox_;  // set by login
};

// What the answers of a mailbox scan hold, read from their SOAP envelopes. EwsError when an
// answer is not a success or lacks what it must hold.
struct EwsMailFolder {
    std::string id;
    std::string name;
};
struct EwsFolderPage {
    std::vector<EwsMailFolder> mail_folders;  // the folders that hold mail
    int count = 0;  // every folder of the page
    bool last = true;  // the answer says it gave the last page
};
EwsFolderPage read_find_folder(const pugi::xml_document& answer);
struct EwsItemPage {
    std::vector<std::string> ids;
    bool last = true;
};
EwsItemPage read_find_item(const pugi::xml_document& answer);
// A GetItem answer's message: its MIME content's bytes as they stand, else its body.
std::string read_get_item(const pugi::xml_document& answer);

}  // namespace tavrin
