#pragma once
// Proxy settings of a task: the HTTP proxy its network calls may go through.
#include <string>

#include "model/serialize.h"

namespace tavrin {

class Proxy : public Record {
    TAVRIN_RECORD(Proxy)
public:
    Proxy() = default;
    Proxy(std::string address_, int port_ = 0, std::string domain_ = {}, std::string user_ = {},
          std::string password_ = {})
        : address(std::move(address_)), port(port_), domain(std::move(domain_)), user(std::move(user_)),
          password(std::move(password_))
    {}

    std::string address;
    int port = 0;
    std::string domain;
    std::string user;
    // The protected form. A value set in clear (an older task file) is protected on the way in.
    std::string password;
};

using ProxyPtr = std::shared_ptr<Proxy>;

}  // namespace tavrin
