/*
 * Sends SOAP requests over one kept connection and returns the parsed answers, settling the
 * authentication scheme on the way. A call wraps its body in the envelope and goes through send,
 * which reopens a dropped connection once, or through authenticate_ntlm when NTLM is chosen but
 * the connection has not been authenticated. Both rely on exchange, which closes the connection on
 * any failure, and on exchange_once, which writes the request and reads the HTTP answer. The
 * chosen scheme is kept between calls, while the authenticated flag counts only for the current
 * open connection.
 */
#include "collectors/mail/ews_service.h"

#include <QByteArray>

#include <cstring>

#include "collectors/mail/ntlm.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

constexpr size_t max_header_line = 64 * 1024;
constexpr size_t max_body = size_t(1) << 30;  // one answer: 1 GiB at most

std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }
std::string unbase64(const std::string& text)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

// Changes ASCII letters only, whatever the locale, so bytes of multi-byte text stay as they are.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Declares the prefixes t and m, which the body handed to call may therefore use without declaring
// them.
const char* envelope_head =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""
    " xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\">"
    "<soap:Header><t:RequestServerVersion Version=\"Exchange2010_SP2\"/></soap:Header><soap:Body>";
const char* envelope_tail = "</soap:Body></soap:Envelope>";

}  // namespace

std::string local_name(const pugi::xml_node& node)
{
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// An empty node has no children, so calls can be nested without a check after each step: a missing
// outer element simply gives an empty result.
pugi::xml_node child_named(const pugi::xml_node& node, const char* name)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c) == name) return c;
    return {};
}

std::string xml_escape(const std::string& text)
{
    // Working character by character in a single pass keeps the ampersands of the added entities
    // from being escaped again.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

EwsService::EwsService(EwsConfiguration config) : config_(std::move(config))
{
    connection_.use_proxy = false;  // proxies are for POP3 and IMAP only
}

void EwsService::close() { connection_.close(); }

void EwsService::open()
{
    connection_.open(config_.host, config_.port, true);
    // NTLM's proof belongs to the old connection, so a new one starts unauthenticated.
    connection_authenticated_ = false;
}

EwsService::Response EwsService::exchange(const std::string& envelope, const std::string& authorization)
{
    try {
        return exchange_once(envelope, authorization);
    } catch (...) {
        // an answer read only in part leaves the connection unusable for the next request
        connection_.close();
        connection_authenticated_ = false;
        throw;
    }
}

EwsService::Response EwsService::exchange_once(const std::string& envelope, const std::string& authorization)
{
    // The port is named only when it is not the HTTPS default: port 8443 gives "host:8443", port
    // 443 just "host".
    const std::string host = config_.port == 443 ? config_.host : config_.host + ":" + std::to_string(config_.port);
    std::string request = "POST /EWS/Exchange.asmx HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: text/xml; charset=utf-8\r\nAccept: text/xml\r\nUser-Agent: Tavrin\r\n"
                          "Connection: keep-alive\r\nContent-Length: " +
                          std::to_string(envelope.size()) + "\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";
    connection_.write(request + envelope);

    Response r;
    const std::string status_line = connection_.read_line(max_header_line);
    // "HTTP/1.1 200" has 12 characters, with the status code starting at index 9; the size check
    // makes the read at that index valid.
    if (status_line.compare(0, 5, "HTTP/") != 0 || status_line.size() < 12)
        throw EwsError("不是HTTP应答：" + status_line);
    r.status = std::atoi(status_line.c_str() + 9);
    // HTTP/1.0 closes by default and later versions keep the connection; a Connection header read
    // below overrides this.
    r.keep_alive = status_line.compare(0, 8, "HTTP/1.0") != 0;
    // Stays at -1 when no length is given, which differs from a stated length of 0, an empty body.
    long long length = -1;
    bool chunked = false;
    for (;;) {
        const std::string line = connection_.read_line(max_header_line);
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        r.headers.emplace_back(name, value);
        if (name == "content-length") length = std::atoll(value.c_str());
        if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
        if (name == "connection") r.keep_alive = lower(value).find("close") == std::string::npos;
    }
    // Chunked framing wins over a Content-Length if both are present.
    if (chunked) {
        for (;;) {
            // The size is hexadecimal, so "1a" means 26 bytes; parsing stops at the first
            // character that is not a digit, which skips a chunk extension after ";".
            const size_t size = std::stoull(connection_.read_line(max_header_line), nullptr, 16);
            if (size == 0) {
                // After the last chunk, trailer lines may follow up to a blank line. They must be
                // consumed, or the next answer would start in the middle of them.
                while (!connection_.read_line(max_header_line).empty()) {}
                break;
            }
            // The body never exceeds max_body, so this subtraction cannot wrap, whereas adding a
            // huge chunk size to the body's size could.
            if (size > max_body - r.body.size()) throw EwsError("服务器应答过长");
            r.body += connection_.read_bytes(size);
            // Consumes the line end that follows each chunk's data, so that the next read starts
            // at a size line.
            connection_.read_line(max_header_line);
        }
    } else if (length >= 0) {
        if (static_cast<size_t>(length) > max_body) throw EwsError("服务器应答过长");
        r.body = connection_.read_bytes(static_cast<size_t>(length));
    } else {
        // With neither framing, the body ends where the server closes the connection, which
        // therefore cannot be reused.
        r.body = connection_.read_to_end(max_body);
        r.keep_alive = false;
    }
    // Closing here lets the callers learn from is_open alone whether the connection can carry
    // another request.
    if (!r.keep_alive) connection_.close();
    return r;
}

EwsService::Response EwsService::send(const std::string& envelope, const std::string& authorization)
{
    // a kept-alive connection may have been closed by the server meanwhile: one new attempt
    const bool reused = connection_.is_open();
    if (!reused) open();
    try {
        return exchange(envelope, authorization);
    } catch (const MailConnectionError&) {
        // A connection opened just now cannot be stale, so its failure goes to the caller instead
        // of being retried.
        if (!reused) throw;
        TLOG_DEBUG("EWS: the kept connection was closed, connecting again");
    }
    open();
    // The new connection has to go through the whole handshake again; for the other schemes the
    // same request is enough.
    if (scheme_ == Scheme::Ntlm) return authenticate_ntlm(envelope);
    return exchange(envelope, authorization);
}

// Runs the handshake on a single connection: the negotiate message draws a 401 with a challenge,
// and the second request answers that challenge. The envelope goes along both times, so the last
// answer is already the answer to the call.
EwsService::Response EwsService::authenticate_ntlm(const std::string& envelope)
{
    if (!connection_.is_open()) open();
    Response r = exchange(envelope, "NTLM " + base64(ntlm::negotiate_message()));
    if (r.status != 401) return r;
    std::string challenge;
    // The scheme name is compared in lower case, but the challenge is cut from the original value
    // after the five characters of "NTLM ", because base64 is case-sensitive.
    for (const auto& [name, value] : r.headers)
        if (name == "www-authenticate" && lower(value).rfind("ntlm ", 0) == 0)
            challenge = unbase64(trimmed(value.substr(5)));
    // The challenge is bound to this connection, so if the server closed it there is nothing left
    // to answer on.
    if (challenge.empty() || !connection_.is_open()) throw EwsError("401 Unauthorized");
    const auto parsed = ntlm::parse_challenge(challenge);
    r = exchange(envelope, "NTLM " + base64(ntlm::authenticate_message(
                                         ntlm::Identity::from(config_.user, config_.password), parsed)));
    connection_authenticated_ = r.status != 401 && connection_.is_open();
    return r;
}

pugi::xml_document EwsService::call(const std::string& body)
{
    const std::string envelope = envelope_head + body + envelope_tail;
    Response r;
    // Both conditions are needed: exchange_once may close the connection after an answer without
    // clearing the flag.
    if (scheme_ == Scheme::Ntlm && !(connection_.is_open() && connection_authenticated_)) {
        r = authenticate_ntlm(envelope);
    } else {
        // Empty for an authenticated NTLM connection, which needs no header, and while the scheme
        // is unknown, when the first request goes out without credentials to learn what the server
        // offers.
        const std::string basic =
            scheme_ == Scheme::Basic ? "Basic " + base64(config_.user + ":" + config_.password) : std::string();
        r = send(envelope, basic);
        if (r.status == 401 && scheme_ == Scheme::Unknown) {
            // the schemes the server offers: NTLM first, else Basic
            bool ntlm = false, basic_offered = false;
            for (const auto& [name, value] : r.headers) {
                if (name != "www-authenticate") continue;
                const std::string v = lower(value);
                // Accepts the bare scheme name or one followed by data; other schemes such as
                // Negotiate do not count.
                ntlm = ntlm || v == "ntlm" || v.rfind("ntlm ", 0) == 0;
                basic_offered = basic_offered || v.rfind("basic", 0) == 0;
            }
            if (ntlm) {
                // Remembered for later calls, which then skip the request without credentials.
                scheme_ = Scheme::Ntlm;
                r = authenticate_ntlm(envelope);
            } else if (basic_offered) {
                scheme_ = Scheme::Basic;
                r = send(envelope, "Basic " + base64(config_.user + ":" + config_.password));
            }
        }
    }
    // Reached with a 401 when the credentials were refused or neither scheme was offered.
    if (r.status == 401) throw EwsError("401 Unauthorized");
    pugi::xml_document doc;
    const bool parsed = !r.body.empty() && doc.load_buffer(r.body.data(), r.body.size());
    if (r.status != 200) {
        std::string fault;
        // The fault is looked up by local names, so the server's choice of prefixes does not
        // matter; without one, the error carries the status alone.
        if (parsed)
            if (auto body_node = child_named(child_named(doc, "Envelope"), "Body"))
                fault = child_named(child_named(body_node, "Fault"), "faultstring").text().as_string();
        throw EwsError(format("HTTP {}{}", r.status, fault.empty() ? std::string() : " " + fault));
    }
    if (!parsed) throw EwsError("EWS应答不是XML");
    return doc;
}

}  // namespace tavrin
