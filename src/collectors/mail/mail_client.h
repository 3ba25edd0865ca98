#pragma once
// What a Mail task needs of its client (POP3, IMAP, Exchange, Lotus): connect, log in, walk
// the mail received since a day, and close.
#include <functional>
#include <memory>
#include <string>

#include "collectors/mail/mail_store.h"
#include "model/proxy.h"
#include "model/serialize.h"
#include "util/exception.h"

namespace tavrin {

// A refused, reset or aborted connection: the task pauses and tries again.
class MailConnectionError : public Error {
public:
    using Error::Error;
};

enum MailProtoType {
    MailProtoTypePOP3 = 0,
    MailProtoTypeIMAP = 1,
    MailProtoTypeExchange = 2,
    MailProtoTypeLotus = 3,
};

// The retry counts the dialog offers: further attempts after a failed one.
enum RetryNum {
    RetryNumNotTry = 0,
    RetryNumOne = 1,
    RetryNumFive = 5,
    RetryNumTen = 10,
    RetryNumNotLimit = 1024,  // not unlimited: a run makes at most 1025 attempts
};

// The protocol texts, in the order of the kinds.
const std::vector<std::pair<int, std::string>>& mail_proto_type_phraseology();
// The standard port of a protocol with or without TLS; 0 for the kinds without one.
int standard_port(int proto_type, bool use_ssl);

class MailClient : public Record {
    TAVRIN_RECORD(MailClient)
public:
    int proto_type = MailProtoTypePOP3;
    std::string address;
    int port = 995;  // shown in the dialog; POP3 and IMAP connect to the standard port
    std::string domain;
    std::string user;
    std::string password;  // the protected form, decrypted only at login
    bool use_ssl = false;
    ProxyPtr proxy;  // kept in the record; connections use the task's proxy
    int retry_num = 0;  // how many further attempts follow a failed one

    // true on success; false after logging why not. A refused, reset or aborted connection
    // raises MailConnectionError instead.
    virtual bool connect() { return true; }
    virtual bool login() { return true; }
    // Hands a store for every mail received since `start_day` days before today, one at a time.
    virtual void get_new_mail(int, const std::function<void(std::unique_ptr<MailStore>)>&) {}
    // Ends the connection after a complete pass: logout, then disconnect.
    virtual void close()
    {
        logout();
        disconnect();
    }
    // Ends the connection after a broken one.
    virtual bool logout() { return true; }
    virtual bool disconnect() { return false; }
    // The dialog's connection test.
    virtual bool welcome() { return true; }

    // Server text: UTF-8, else GB18030 with undecodable bytes dropped.
    static std::string decode_content(std::string bytes);
    static std::string decode_contents(const std::vector<std::string>& lines);
};

using MailClientPtr = std::shared_ptr<MailClient>;

}  // namespace tavrin
