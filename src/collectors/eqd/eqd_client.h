#pragma once
// The EQD client record: logs in to the broker's swap service, signs each request with the
// token it got, paces its traffic and titles answer fields through the answer formats and
// the data dictionary.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/serialize.h"
#include "net/http_post.h"

namespace tavrin {

// One answer record: column title to value, in the record's order.
using EQDRecord = std::vector<std::pair<std::string, std::string>>;

inline constexpr int eqd_page_size = 256;
// 403 answers to one request: how many are waited out before it gives up.
inline constexpr int eqd_forbidden_tries = 5;
class EQDClient : public Record {
    TAVRIN_RECORD(EQDClient)
public:
    EQDClient();

    std::string url;
    std::string user_name;
    std::string password;  // protected form
    long long timeout = 60;  // seconds; 0: no limit
    long long limit_period = 1;  // seconds before every request; 0: no pause
    std::string authorization;  // "Bearer <token>" of the last login

    // Not serialized: answer formats (request path to field-to-title map) and data dictionary.
    nlohmann::json resp_format = nlohmann::json::object();
    nlohmann::json data_dict = nlohmann::json::object();

    bool login();
    HttpHeaders normal_headers();
    // The records of one request; `last_call_failed` tells a failure from an empty answer.
    std::vector<EQDRecord> call_interface(const std::string& path, const nlohmann::ordered_json& body);
    bool last_call_failed = false;
    std::vector<EQDRecord> call_interface_multi_page(const std::string& path, const nlohmann::ordered_json& body);
    std::vector<EQDRecord> get_contract_list();
    std::vector<EQDRecord> get_deal_list(const std::string& contract_id);
    std::vector<EQDRecord> get_secu_bal_list(const std::string& contract_id);
    // Ends the kept connection; the next request opens one.
    void close() { session_.reset(); }

    // The records of an answer's text; nullopt (with an ERROR) when it is not JSON or a value
    // holds a control character.
    std::optional<std::vector<EQDRecord>> records_of(const std::string& path, const std::string& text) const;

private:
    // the connection kept between requests, made by the first one
    mutable std::unique_ptr<HttpSession> session_;
    // One POST; nullopt (with the Part's error line) when no answer came.
    std::optional<HttpAnswer> post(const std::string& path, const std::string& body, const HttpHeaders& headers) const;
    void pause(long long seconds) const;
    bool fresh_login_ = false;  // the token was got for the request under way
};

using EQDClientPtr = std::shared_ptr<EQDClient>;

}  // namespace tavrin
