#pragma once
// A stand-in for an Exchange server's Web Services, for the tests: HTTPS on a loopback
// address with a certificate the test makes, Basic or NTLM (v2) authentication checked as a
// server checks it, and the SOAP operations a mail reader uses (GetFolder, FindFolder deep,
// FindItem with its restriction, sort and paging, GetItem with the MIME content), answered
// from the folders and items the test gives it. It notes every operation it served.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test {

struct EwsFolder {
    std::string id;
    std::string name;
    std::string element = "Folder";  // or CalendarFolder, ContactsFolder, TasksFolder, SearchFolder
    std::string folder_class = "IPF.Note";
};

struct EwsItem {
    std::string id;
    std::string folder_id;
    std::chrono::sys_seconds received;
    bool has_attachments = true;
    std::string mime;  // the MIME content's bytes; none when empty (the body is given then)
    std::string body;
};

class EwsStandIn {
public:
    enum class Auth { Basic, Ntlm };
    EwsStandIn(std::string address, int port, std::string cert_file, std::string key_file);
    ~EwsStandIn();
    EwsStandIn(const EwsStandIn&) = delete;
    EwsStandIn& operator=(const EwsStandIn&) = delete;

    // Listens; throws when the address cannot be bound.
    void start();

    Auth auth = Auth::Ntlm;
    std::string domain = "OPS";  // NTLM: the domain and name that log in; Basic: "name" alone
    std::string user = "ews.reader";
    std::string password = "Ews-pass-1";
    std::string mailbox = "reader@example.com";  // the only mailbox that opens
    std::vector<EwsFolder> folders;
    std::vector<EwsItem> items;
    int page_limit = 2;  // entries per page at most, whatever the client asks for
    // FindFolder or FindItem never says it gave the last page: past the end it gives the
    // entries again from the start
    bool endless_folder_pages = false;
    bool endless_item_pages = false;

    // "GetFolder", "FindFolder", "FindItem <folder name> <start> <end>", "GetItem <id>",
    // "401" for a refused login, in order.
    std::vector<std::string> journal() const;
    // Authorization headers and bodies as they came in.
    std::string received_text() const;

private:
    void serve();
    void serve_connection(long long descriptor);
    std::string answer(const std::string& body);
    void note(const std::string& line);

    std::string address_;
    int port_;
    std::string cert_pem_;
    std::string key_pem_;
    std::atomic<bool> stop_{false};
    std::atomic<int> listening_{0};
    std::thread thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::vector<std::string> journal_;
    std::string received_;
};

}  // namespace tavrin::test
