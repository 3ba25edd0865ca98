#pragma once
// The POP3 client: newest mail first, stopping at the first mail older than the scan window;
// it deletes nothing, and remembers the listing lines it has taken up for the worker's life.
#include <set>

#include "collectors/mail/line_connection.h"
#include "collectors/mail/mail_client.h"

namespace tavrin {

class MailClientPOP3 : public MailClient {
    TAVRIN_RECORD(MailClientPOP3)
public:
    MailClientPOP3() { proto_type = MailProtoTypePOP3; }

    bool connect() override;
    bool login() override;
    bool welcome() override;
    void close() override;
    void get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each) override;

    std::set<std::string> mail_list;  // listing lines already taken up
    LineConnection connection;

private:
    // Sends a command and reads its +OK line; Error with the server's text otherwise.
    std::string command(const std::string& line, bool secret = false);
    // The lines of a multi-line reply up to the ".", dot-stuffing undone.
    std::vector<std::string> read_multiline();
};

}  // namespace tavrin
