#pragma once
// The IMAP client: every mailbox that LIST returns, opened read-only (EXAMINE sets no flag),
// newest first down to the start of the scan window; STARTTLS whenever a plain connection's
// server offers it.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collectors/mail/line_connection.h"
#include "collectors/mail/mail_client.h"

namespace tavrin {

// The server refused a command.
class ImapError : public Error {
public:
    using Error::Error;
};
// The server failed a command in a way that needs a new connection (a failed SEARCH among them).
class ImapAbort : public ImapError {
public:
    using ImapError::ImapError;
};

// A mailbox name in IMAP's modified UTF-7, decoded; nullopt when it is not valid.
std::optional<std::string> decode_modified_utf7(const std::string& name);

class MailClientIMAP : public MailClient {
    TAVRIN_RECORD(MailClientIMAP)
public:
    MailClientIMAP() { proto_type = MailProtoTypeIMAP; }

    // The contact text of the ID command.
    std::string contact = "Tavrin <support@tavrin.invalid>";

    bool connect() override;
    bool login() override;
    bool logout() override;
    void close() override { logout(); }
    void get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each) override;

    LineConnection connection;

    struct Reply {
        std::string status;  // OK, NO or BAD
        std::string text;  // the tagged line's text after the status
        std::vector<std::string> untagged;  // untagged lines, literals inlined
        std::vector<std::string> literals;  // the literals, in order
        std::vector<size_t> first_literal;  // per untagged line, its first literal's place
    };
    // Sends a tagged command; the reply, whatever its status. `secret` keeps it out of the log.
    Reply command(const std::string& text, bool secret = false);
    // A command without literals sent without waiting for its reply; its tag.
    std::string send(const std::string& text);
    // The reply of a command sent before. Untagged lines that come before its closing line are
    // its untagged lines, whichever command they answer; the closing lines of other commands
    // are kept for their own receive().
    Reply receive(const std::string& tag);

private:
    void scan_mailbox(const std::string& raw_name, const std::string& shown, int start_day,
                      const std::function<void(std::unique_ptr<MailStore>)>& each);
    int tag_ = 0;
    std::map<std::string, std::pair<std::string, std::string>> closed_;  // tag -> status, text
};

}  // namespace tavrin
