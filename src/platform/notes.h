#pragma once
// The Lotus Notes client as its COM automation ("Lotus Domino Objects") offers it on Windows:
// a session, a mail database, its views, their documents, items and attachments. Only the
// calls the Mail task makes are here. Every call may throw NotesError; elsewhere than on
// Windows there is no Notes client and creating a session fails.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::platform::notes {

class NotesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A date-time value of an item, with the UTC offset it is labelled with.
struct NotesTime {
    std::chrono::sys_seconds utc;
    int offset_minutes = 0;
};

// One value of an item: text, number or date-time (empty for anything else).
using NotesValue = std::variant<std::monostate, std::string, double, NotesTime>;

class Item {
public:
    virtual ~Item() = default;
    virtual std::string name() = 0;
    virtual std::vector<NotesValue> values() = 0;
};

class EmbeddedObject {
public:
    virtual ~EmbeddedObject() = default;
    // Writes the attached file to `path`.
    virtual void extract_file(const std::string& path) = 0;
};

class Document {
public:
    virtual ~Document() = default;
    virtual std::vector<NotesValue> get_item_value(const std::string& name) = 0;
    virtual std::vector<std::unique_ptr<Item>> items() = 0;
    // The attachment of that file name; nullptr when there is none.
    virtual std::unique_ptr<EmbeddedObject> get_attachment(const std::string& file_name) = 0;
};

class View {
public:
    virtual ~View() = default;
    virtual bool is_folder() = 0;
    virtual std::string name() = 0;
    // nullptr when the view holds no document, or `document` is its first.
    virtual std::unique_ptr<Document> get_last_document() = 0;
    virtual std::unique_ptr<Document> get_prev_document(Document& document) = 0;
};

class Database {
public:
    virtual ~Database() = default;
    virtual bool is_open() = 0;
    virtual void open_mail() = 0;
    virtual std::vector<std::unique_ptr<View>> views() = 0;
};

class Session {
public:
    virtual ~Session() = default;
    // The database of that file on that server (empty: this machine); nullptr when there is
    // none.
    virtual std::unique_ptr<Database> get_database(const std::string& server, const std::string& file_name) = 0;
};

// Creates a new "Notes.NotesSession". NotesError when it cannot be created (no Notes client
// installed, or not Windows).
std::unique_ptr<Session> create_session();

// COM for the calling thread, from construction to destruction.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialized_ = false;
};

}  // namespace tavrin::platform::notes
