/*
 * Plays an Exchange Web Services endpoint over HTTPS for tests, within the test process. start()
 * launches an accept thread and waits until it listens; every accepted connection then gets a
 * thread of its own that does the TLS handshake, reads HTTP requests, checks Basic or NTLMv2
 * credentials and passes the body to answer(), which builds the SOAP reply from the configured
 * folders and items. The journal and the received text are shared between threads under mutex_.
 * The folders, items, credentials and switches are read without that lock, so they must be set
 * before requests arrive and left alone while they are served.
 */
#include "ews_standin.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/descriptor_server.h"
#include "support/http_head.h"

namespace tavrin::test {

namespace {

// Throws when the file can't be opened, so a missing certificate or key already shows in the
// constructor and not as a failed handshake later.
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Drops the namespace prefix, so t:FolderId and FolderId compare equal and the client may choose
// its prefixes freely. The namespace address itself isn't checked.
std::string name_of(const pugi::xml_node& n)
{
    const char* name = n.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Gives the first direct child of that local name, or an empty node. An empty node has no
// children, so nested calls on a missing element simply end in an empty node or empty text.
pugi::xml_node kid(const pugi::xml_node& n, const char* name)
{
    for (auto c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && name_of(c) == name) return c;
    return {};
}

// Every element of that local name below n.
void find_all(const pugi::xml_node& n, const char* name, std::vector<pugi::xml_node>& out)
{
    for (auto c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (name_of(c) == name) out.push_back(c);
        find_all(c, name, out);
    }
}

// Reads times such as 2020-01-31T08:00:00Z. sscanf counts only the converted numbers and returns 6
// even without the Z, hence the separate look at the last character; an empty text fails the count
// first, so back() is not reached.
std::chrono::sys_seconds parse_utc(const std::string& text)
{
    int y, mo, d, h, mi, s;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s) != 6 || text.back() != 'Z')
        throw std::runtime_error("not a UTC time: " + text);
    using namespace std::chrono;
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Works character by character, so an ampersand it has just written is not escaped again. Quotes
// are included because the results also go into attribute values.
std::string esc(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Gives the little-endian UTF-16 bytes that NTLM uses for names and passwords: "A" becomes 0x41
// 0x00.
std::string utf16(const std::string& ascii_or_utf8)
{
    std::string out;
    for (QChar c : QString::fromUtf8(ascii_or_utf8.c_str())) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

// The bytes go through unsigned char because a plain char may be signed, and a value such as 0x82
// would then spread ones over the upper bits.
unsigned le16(const std::string& s, size_t at)
{
    return static_cast<unsigned char>(s.at(at)) |
           (static_cast<unsigned>(static_cast<unsigned char>(s.at(at + 1))) << 8);
}
unsigned le32(const std::string& s, size_t at) { return le16(s, at) | (le16(s, at + 2) << 16); }
void put16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, unsigned v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// Reads an NTLM field descriptor: two bytes of length, two of allocated length, which are skipped,
// and four of offset counted from the start of the message.
std::string field(const std::string& m, size_t at)
{
    const unsigned len = le16(m, at), off = le32(m, at + 4);
    if (off + len > m.size()) throw std::runtime_error("NTLM field out of range");
    return m.substr(off, len);
}

// Leaves Envelope and Body open; whoever uses it has to append both closing tags.
const char* soap_head =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<s:Body>";

// Wraps the inner XML in the names built from the operation: GetItem gives GetItemResponse and
// GetItemResponseMessage. A refusal made here is still sent with HTTP status 200 and carries its
// code in the XML; only an exception from answer() turns into a 500.
std::string response(const std::string& op, const std::string& inner, bool ok = true, const std::string& code = "")
{
    std::string r = std::string(soap_head) + "<m:" + op +
                    "Response xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
                    "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages><m:" +
                    op + "ResponseMessage ResponseClass=\"" + (ok ? "Success" : "Error") + "\">";
    r += ok ? "<m:ResponseCode>NoError</m:ResponseCode>"
            : "<m:MessageText>" + esc(code) + "</m:MessageText><m:ResponseCode>" + esc(code) + "</m:ResponseCode>";
    return r + inner + "</m:" + op + "ResponseMessage></m:ResponseMessages></m:" + op +
           "Response></s:Body></s:Envelope>";
}

}  // namespace

EwsStandIn::EwsStandIn(std::string address, int port, std::string cert_file, std::string key_file)
    : address_(std::move(address)), port_(port), cert_pem_(file_text(cert_file)), key_pem_(file_text(key_file))
{}

EwsStandIn::~EwsStandIn()
{
    // The order matters: the accept thread is the one that appends to connections_, without a
    // lock, so it has to be joined before the list is walked. The connection threads see stop_ in
    // their own loops.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : connections_)
        if (t.joinable()) t.join();
}

void EwsStandIn::start()
{
    // listening_ is 0 until the thread has tried to listen, then 1 or -1. Waiting for it means a
    // client can connect as soon as start() returns, and a port that is taken is reported here as
    // an exception.
    thread_ = std::thread([this] { serve(); });
    while (listening_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (listening_ < 0)
        throw std::runtime_error("the EWS stand-in cannot listen on " + address_ + ":" + std::to_string(port_));
}

std::vector<std::string> EwsStandIn::journal() const
{
    // Returns a copy made under the lock, since connection threads may append while the test
    // reads.
    std::lock_guard lock(mutex_);
    return journal_;
}

std::string EwsStandIn::received_text() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void EwsStandIn::note(const std::string& line)
{
    std::lock_guard lock(mutex_);
    journal_.push_back(line);
}

void EwsStandIn::serve()
{
    // Created inside the thread that uses it, as Qt ties a server object to its thread.
    DescriptorServer server;
    if (!server.listen(QHostAddress(QString::fromStdString(address_)), static_cast<quint16>(port_))) {
        listening_ = -1;
        return;
    }
    listening_ = 1;
    while (!stop_) {
        // Waits at most 50 ms at a time, which bounds how long the destructor waits for stop_ to
        // be noticed.
        server.waitForNewConnection(50);
        // Only the raw descriptor is handed over; the socket object is built in the connection's
        // own thread, because a Qt socket may not be used from two threads.
        for (qintptr d : server.pending) connections_.emplace_back([this, d] { serve_connection(d); });
        server.pending.clear();
    }
}

void EwsStandIn::serve_connection(long long descriptor)
{
    QSslSocket socket;
    if (!socket.setSocketDescriptor(static_cast<qintptr>(descriptor))) return;
    socket.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(cert_pem_)));
    socket.setPrivateKey(QSslKey(QByteArray::fromStdString(key_pem_), QSsl::Rsa));
    socket.startServerEncryption();
    if (!socket.waitForEncrypted(5000)) return;  // the client refused the certificate
    std::string buffer;
    bool authenticated = false;
    std::string challenge;
    // Reads until the buffer holds at least the wanted number of bytes. It gives false only when
    // the server is stopping or the peer has gone; a wait that merely times out is repeated. Bytes
    // that Qt has already received are taken first, since waiting for new ones could miss them.
    auto fill = [&](size_t want) {
        while (buffer.size() < want) {
            if (socket.bytesAvailable() > 0) {
                buffer += socket.readAll().toStdString();
                continue;
            }
            if (stop_ || !socket.waitForReadyRead(100)) {
                if (stop_ || socket.state() != QAbstractSocket::ConnectedState) return false;
                continue;
            }
            buffer += socket.readAll().toStdString();
        }
        return true;
    };
    while (!stop_) {
        size_t end;
        // Asks for one byte more than is there, so each round waits for some new data until the
        // blank line that ends the head has arrived.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(buffer.size() + 1)) return;
        const std::string head = buffer.substr(0, end);
        // Removes the head with its four-byte terminator; whatever follows stays in the buffer as
        // the beginning of the body.
        buffer.erase(0, end + 4);
        const HttpHead request = parse_http_head(head);
        const size_t length = request.content_length;
        std::string authorization;
        for (const auto& [name, value] : request.headers)
            if (name == "authorization") authorization = value;
        if (!fill(length)) return;
        const std::string body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            // The lock ends with this block, before note() takes the same mutex further down.
            std::lock_guard lock(mutex_);
            received_ += authorization + "\n" + body + "\n";
        }

        std::string status = "200 OK", extra, content;
        // NTLM authenticates the connection, not the single request, so this flag outlives the
        // loop round and later requests need no header.
        if (!authenticated) {
            if (auth == Auth::Basic) {
                const std::string expected =
                    "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
                authenticated = authorization == expected;
                if (!authenticated) {
                    // A first request without credentials is the normal opening and isn't
                    // journalled; only a wrong attempt leaves a "401" entry.
                    if (!authorization.empty()) note("401");
                    status = "401 Unauthorized";
                    extra = "WWW-Authenticate: Basic realm=\"ews\"\r\n";
                }
            } else if (authorization.rfind("NTLM ", 0) != 0) {
                status = "401 Unauthorized";
                extra = "WWW-Authenticate: NTLM\r\nWWW-Authenticate: Negotiate\r\n";
            } else {
                const std::string m =
                    QByteArray::fromBase64(QByteArray::fromStdString(authorization.substr(5))).toStdString();
                // The message type follows the eight-byte signature. Anything shorter than 12
                // bytes counts as type 0 and ends in the plain refusal below.
                const unsigned type = m.size() >= 12 ? le32(m, 8) : 0;
                if (type == 1) {
                    // Each type 1 message gets eight new random bytes. They are kept outside the
                    // loop because the type 3 answer comes with the next request on the same
                    // connection.
                    challenge.clear();
                    std::random_device rd;
                    for (int i = 0; i < 8; ++i) challenge += static_cast<char>(rd() & 0xFF);
                    std::string info;
                    // The target information is a list of id, byte length and value, with id 2 for
                    // the domain and 1 for the computer name. The put32 of zero after the loop
                    // writes the closing entry, id 0 with length 0.
                    for (auto [id, value] : {std::pair<unsigned, std::string>{2, utf16(domain)}, {1, utf16("EWS")}}) {
                        put16(info, id);
                        put16(info, static_cast<unsigned>(value.size()));
                        info += value;
                    }
                    put32(info, 0);
                    const std::string target = utf16(domain);
                    // The explicit length keeps the NUL at the end of the signature, where a plain
                    // C string would stop.
                    std::string t2("NTLMSSP\0", 8);
                    put32(t2, 2);
                    put16(t2, static_cast<unsigned>(target.size()));
                    put16(t2, static_cast<unsigned>(target.size()));
                    // 48 is the size of the fixed part: signature 8, type 4, target field 8, flags
                    // 4, challenge 8, reserved 8 and information field 8. The domain follows it,
                    // then the target information: a domain of four letters takes 8 bytes, so the
                    // information starts at 56.
                    put32(t2, 48);
                    put32(t2, 0x00808205);  // unicode, request target, NTLM, target info
                    t2 += challenge;
                    t2 += std::string(8, '\0');
                    put16(t2, static_cast<unsigned>(info.size()));
                    put16(t2, static_cast<unsigned>(info.size()));
                    put32(t2, static_cast<unsigned>(48 + target.size()));
                    t2 += target + info;
                    status = "401 Unauthorized";
                    extra = "WWW-Authenticate: NTLM " + QByteArray::fromStdString(t2).toBase64().toStdString() + "\r\n";
                } else if (type == 3 && !challenge.empty()) {
                    // NTLMv2: HMAC-MD5 over the challenge and the client's blob, keyed with the
                    // hash of the password, the upper-cased name and the domain
                    const std::string nt = field(m, 20), dom = field(m, 28), name = field(m, 36);
                    const QByteArray md4 =
                        QCryptographicHash::hash(QByteArray::fromStdString(utf16(password)), QCryptographicHash::Md4);
                    // The key is built from the configured user and domain, not from the names the
                    // client sent; those are compared separately, without regard to case.
                    const QByteArray owf = QMessageAuthenticationCode::hash(
                        QByteArray::fromStdString(utf16(QString::fromStdString(user).toUpper().toStdString() + domain)),
                        md4, QCryptographicHash::Md5);
                    const bool names_match = QString::fromStdString(dom).compare(QString::fromStdString(utf16(domain)),
                                                                                 Qt::CaseInsensitive) == 0 &&
                                             QString::fromStdString(name).compare(QString::fromStdString(utf16(user)),
                                                                                  Qt::CaseInsensitive) == 0;
                    bool proof_ok = false;
                    // The first 16 bytes of the NT response are the proof and the rest is the blob
                    // it covers, so a response of 16 bytes or less can't be checked and fails.
                    if (nt.size() > 16) {
                        const QByteArray proof = QMessageAuthenticationCode::hash(
                            QByteArray::fromStdString(challenge + nt.substr(16)), owf, QCryptographicHash::Md5);
                        proof_ok = proof.toStdString() == nt.substr(0, 16);
                    }
                    authenticated = names_match && proof_ok;
                    if (!authenticated) {
                        note("401");
                        status = "401 Unauthorized";
                        extra = "WWW-Authenticate: NTLM\r\n";
                    }
                } else {
                    status = "401 Unauthorized";
                    extra = "WWW-Authenticate: NTLM\r\n";
                }
            }
        }
        // A separate test, not an else: the request that has just completed the login is answered
        // in the same round.
        if (authenticated) {
            try {
                // An exception becomes a SOAP fault with status 500, so a test sees a malformed
                // request as a server error and the connection goes on.
                content = answer(body);
            } catch (const std::exception& e) {
                status = "500 Internal Server Error";
                content = std::string(soap_head) + "<s:Fault><faultcode>s:Client</faultcode><faultstring>" +
                          esc(e.what()) + "</faultstring></s:Fault></s:Body></s:Envelope>";
            }
            if (auth == Auth::Basic) authenticated = false;  // Basic: every request carries it
        }
        // The length is sent even for an empty 401. Without it the client couldn't tell where the
        // reply ends and keep the connection, which NTLM needs for its next message.
        const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\n" + extra +
                                  "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
        socket.write(reply.data(), static_cast<qint64>(reply.size()));
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(5000)) return;
    }
}

// Takes the element inside the SOAP Body as the operation. Expected refusals come back as error
// responses, while a request that breaks the agreed form throws and is turned into a fault by
// serve_connection().
std::string EwsStandIn::answer(const std::string& body)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size())) throw std::runtime_error("not XML");
    pugi::xml_node op;
    for (auto c = kid(kid(doc, "Envelope"), "Body").first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) op = c;
    const std::string name = name_of(op);
    // Accepts only a request that names exactly one mailbox, the configured one, and exactly one
    // distinguished folder, which must be the root.
    auto mailbox_ok = [&] {
        std::vector<pugi::xml_node> boxes;
        find_all(op, "EmailAddress", boxes);
        std::vector<pugi::xml_node> roots;
        find_all(op, "DistinguishedFolderId", roots);
        return boxes.size() == 1 && roots.size() == 1 && std::string(roots[0].attribute("Id").as_string()) == "root" &&
               boxes[0].text().as_string() == mailbox;
    };
    if (name == "GetFolder") {
        note("GetFolder");
        if (!mailbox_ok()) return response(name, "", false, "ErrorNonExistentMailbox");
        return response(name, "<m:Folders><t:Folder><t:FolderId Id=\"root-id\"/></t:Folder></m:Folders>");
    }
    if (name == "FindFolder") {
        note("FindFolder");
        if (std::string(op.attribute("Traversal").as_string()) != "Deep" || !mailbox_ok())
            return response(name, "", false, "ErrorInvalidRequest");
        const auto view = kid(op, "IndexedPageFolderView");
        // A page holds the smaller of what the client asked for and page_limit, so a low limit
        // forces paging with little data. With 5 folders and a limit of 2, offset 4 gives one
        // folder, and since 4 + 2 reaches 5 the page is marked as the last.
        const size_t offset = view.attribute("Offset").as_uint();
        const size_t count =
            std::min<size_t>(view.attribute("MaxEntriesReturned").as_uint(), static_cast<size_t>(page_limit));
        std::string inner =
            "<m:RootFolder IndexedPagingOffset=\"" + std::to_string(offset + count) + "\" TotalItemsInView=\"" +
            std::to_string(folders.size()) + "\" IncludesLastItemInRange=\"" +
            (!endless_folder_pages && offset + count >= folders.size() ? "true" : "false") + "\"><t:Folders>";
        // In endless mode the folders repeat by the remainder of the index and the last page is
        // never announced. The test for an empty list keeps that remainder from dividing by zero.
        const size_t folder_end = endless_folder_pages ? offset + count : std::min(folders.size(), offset + count);
        for (size_t i = offset; i < folder_end && !folders.empty(); ++i) {
            const auto& f = folders[i % folders.size()];
            inner += "<t:" + f.element + "><t:FolderId Id=\"" + esc(f.id) + "\"/><t:DisplayName>" + esc(f.name) +
                     "</t:DisplayName><t:FolderClass>" + esc(f.folder_class) + "</t:FolderClass></t:" + f.element + ">";
        }
        return response(name, inner + "</t:Folders></m:RootFolder>");
    }
    if (name == "FindItem") {
        const std::string folder_id = kid(kid(op, "ParentFolderIds"), "FolderId").attribute("Id").as_string();
        // A folder id that isn't configured shows up in the journal as "?" and finds no items
        // unless some carry that id.
        std::string folder_name = "?";
        for (const auto& f : folders)
            if (f.id == folder_id) folder_name = f.name;
        const auto restriction = kid(kid(op, "Restriction"), "And");
        // Gets the value that the restriction compares with under the named test, or an empty text
        // if that test is missing; an empty time then fails in parse_utc().
        auto constant = [&](const char* test) {
            return std::string(
                kid(kid(kid(restriction, test), "FieldURIOrConstant"), "Constant").attribute("Value").as_string());
        };
        if (constant("IsEqualTo") != "true" ||
            std::string(kid(kid(op, "SortOrder"), "FieldOrder").attribute("Order").as_string()) != "Descending")
            throw std::runtime_error("FindItem without the attachment test or the newest-first order");
        const auto start = parse_utc(constant("IsGreaterThanOrEqualTo"));
        const auto end = parse_utc(constant("IsLessThan"));
        // Journals both limits just as the client wrote them, so a test can compare the requested
        // window as text.
        note("FindItem " + folder_name + " " + constant("IsGreaterThanOrEqualTo") + " " + constant("IsLessThan"));
        std::vector<const EwsItem*> found;
        // The start belongs to the window and the end doesn't, so an item received exactly on the
        // border of two adjoining windows is found once.
        for (const auto& i : items)
            if (i.folder_id == folder_id && i.has_attachments && i.received >= start && i.received < end)
                found.push_back(&i);
        // Newest first, as the request must ask; the stable sort keeps items of the same second in
        // their configured order, so pages don't change between requests.
        std::stable_sort(found.begin(), found.end(), [](auto a, auto b) { return a->received > b->received; });
        const auto view = kid(op, "IndexedPageItemView");
        const size_t offset = view.attribute("Offset").as_uint();
        const size_t count =
            std::min<size_t>(view.attribute("MaxEntriesReturned").as_uint(), static_cast<size_t>(page_limit));
        std::string inner = "<m:RootFolder IndexedPagingOffset=\"" + std::to_string(offset + count) +
                            "\" TotalItemsInView=\"" + std::to_string(found.size()) + "\" IncludesLastItemInRange=\"" +
                            (!endless_item_pages && offset + count >= found.size() ? "true" : "false") + "\"><t:Items>";
        // Pages and endless mode work as for the folders, over the filtered items instead of all
        // of them.
        const size_t item_end = endless_item_pages ? offset + count : std::min(found.size(), offset + count);
        for (size_t i = offset; i < item_end && !found.empty(); ++i)
            inner +=
                "<t:Message><t:ItemId Id=\"" + esc(found[i % found.size()]->id) + "\" ChangeKey=\"ck\"/></t:Message>";
        return response(name, inner + "</t:Items></m:RootFolder>");
    }
    if (name == "GetItem") {
        // Only the first ItemId is read, so a request gets one item however many it names.
        const std::string id = kid(kid(op, "ItemIds"), "ItemId").attribute("Id").as_string();
        note("GetItem " + id);
        if (std::string(kid(kid(op, "ItemShape"), "IncludeMimeContent").text().as_string()) != "true")
            throw std::runtime_error("GetItem without the MIME content");
        for (const auto& i : items) {
            if (i.id != id) continue;
            std::string inner = "<m:Items><t:Message><t:ItemId Id=\"" + esc(i.id) + "\" ChangeKey=\"ck\"/>";
            // An item without MIME text is still a success, but the element is left out and only
            // the body comes back.
            if (!i.mime.empty())
                inner += "<t:MimeContent CharacterSet=\"UTF-8\">" +
                         QByteArray::fromStdString(i.mime).toBase64().toStdString() + "</t:MimeContent>";
            inner += "<t:Body BodyType=\"Text\">" + esc(i.body) + "</t:Body></t:Message></m:Items>";
            return response(name, inner);
        }
        return response(name, "", false, "ErrorItemNotFound");
    }
    // Also reached when the Body holds no element, since the operation name is then empty.
    throw std::runtime_error("unknown operation " + name);
}

}  // namespace tavrin::test
