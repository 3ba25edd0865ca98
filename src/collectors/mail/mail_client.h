#pragma once
// What a Mail task needs of its client (POP3, IMAP, Exchange, Lotus): connect, log in, walk
// the mail received since a day, and close.
#include <functional>
#include <memory>
#include <string>

#include "collectors/mail/mail_store.h"
#include "model/serialize.h"
#include "util/exception.h"

namespace tavrin {

// A refused, reset or aborted connection: the task pauses and tries again.
class MailConnectionError : public Error {
public:
    using Error::Error;
};

class MailClient : public Record {
public:
    int retry_num = 0;  // how many further attempts follow a failed one

    // true on success; false after logging why not. A refused, reset or aborted connection
    // raises MailConnectionError instead.
    virtual bool connect() = 0;
    virtual bool login() = 0;
    // Hands a store for every mail received since `start_day` days before today, one at a time.
    virtual void get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each) = 0;
    // Ends the connection after a complete pass.
    virtual void close() = 0;
    // Ends the connection after a broken one.
    virtual void logout() = 0;
};

using MailClientPtr = std::shared_ptr<MailClient>;

}  // namespace tavrin
