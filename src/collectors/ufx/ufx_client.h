#pragma once
// The UFX client record: the operator's credentials and the interface formats; logs in, keeps
// the login token for the worker's life and calls interfaces by name, acting on the
// platform's result codes (rate limit, expired login, errors).
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "collectors/ufx/ufx_api.h"
#include "model/serialize.h"

namespace tavrin {

// The MAC and IP texts sent with every login: config/SYS.INI [UFX] MAC_ADDRESS and IP_ADDRESS.
inline constexpr const char* default_ufx_mac_address = "00-1C-42-7A-3B-10";
inline constexpr const char* default_ufx_ip_address = "192.168.1.100";
std::string ufx_mac_address();
std::string ufx_ip_address();

class UFXClient : public Record {
    TAVRIN_RECORD(UFXClient)
public:
    UFXClient();

    std::string operator_no;
    std::string password;  // protected form
    std::string user_token;  // the last login's token
    long long limit_period = 60;

    // Tries of a request that failed for another reason than its result code, and the least
    // pause between them and after a rate-limit answer.
    static constexpr int failure_tries = 3;
    static constexpr std::chrono::seconds least_pause{1};

    // Not serialized: the interface formats, loaded at construction, and the connection.
    nlohmann::ordered_json msg_format;
    std::shared_ptr<UFXApi> api;

    bool load_msg_format();
    bool has_msg_format() const { return msg_format.is_object() && !msg_format.empty(); }
    bool connect();
    bool connected() const { return api != nullptr; }
    void close();
    // The answer rows of one interface (none on failure; `last_call_failed` tells which).
    std::vector<UFXRow> call(const std::string& name, const UFXArgs& args = {});
    bool last_call_failed = false;
    void heartbeat();
    bool login();
    std::vector<UFXRow> logout();

private:
    bool logging_in_ = false;  // a login's own call never logs in again
};

using UFXClientPtr = std::shared_ptr<UFXClient>;

}  // namespace tavrin
