#pragma once
// Exchange Web Services over HTTPS: SOAP requests to /EWS/Exchange.asmx on one kept-alive
// connection, with Basic or NTLM authentication as the server asks for it.
#include <pugixml.hpp>

#include <string>

#include "collectors/mail/line_connection.h"

namespace tavrin {

struct EwsConfiguration {
    std::string host;
    int port = 443;
    std::string user;  // the credentials' user name, "DOMAIN\\name" or "name"
    std::string password;
};

// An answer the server gave with a status or a SOAP fault that is not success.
class EwsError : public Error {
public:
    using Error::Error;
};

class EwsService {
public:
    explicit EwsService(EwsConfiguration config);

    // Sends one request (the SOAP body's content) and gives the answer's envelope. A refused
    // or dropped connection raises MailConnectionError, a failed TLS handshake or
    // certificate MailConnectFailure, an HTTP error status or a SOAP fault EwsError.
    pugi::xml_document call(const std::string& body);
    void close();

    const EwsConfiguration& configuration() const { return config_; }

private:
    struct Response {
        int status = 0;
        std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
        std::string body;
        bool keep_alive = true;
    };
    Response send(const std::string& envelope, const std::string& authorization);
    Response exchange(const std::string& envelope, const std::string& authorization);
    Response exchange_once(const std::string& envelope, const std::string& authorization);
    Response authenticate_ntlm(const std::string& envelope);
    void open();

    EwsConfiguration config_;
    LineConnection connection_;
    enum class Scheme { Unknown, Basic, Ntlm } scheme_ = Scheme::Unknown;
    bool connection_authenticated_ = false;  // NTLM authenticates a connection, not a request
};

// The local name of an element (its namespace prefix left out).
std::string local_name(const pugi::xml_node& node);
// The first child element of that local name; an empty node when there is none.
pugi::xml_node child_named(const pugi::xml_node& node, const char* name);
// Escapes text for an XML attribute or element.
std::string xml_escape(const std::string& text);

}  // namespace tavrin
