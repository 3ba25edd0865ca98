#pragma once
// The TA client record for the custodian's open API: a token from the application key,
// paged form requests and answer fields titled through the interface table.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collectors/ta/ta_kind.h"
#include "model/serialize.h"
#include "net/http_post.h"
#include "util/json_raw.h"

namespace tavrin {

// The custodian types of the dialog's list, in order; the client stores the position.
enum TAType : int { TATypeNone = 0, TATypeZXTG = 1, TATypeGTJA = 2, TATypeZSTG = 3, TATypeZXJT = 4 };
const std::vector<std::string>& ta_type_texts();

// One titled record: column title to value, in the answer's order.
using TARecord = std::vector<std::pair<std::string, std::string>>;

inline constexpr int ta_page_size = 500;
// 403 answers to one page, each after a successful new login, before the interface gives up.
inline constexpr int ta_forbidden_tries = 5;

class ClientZXTG : public Record {
    TAVRIN_RECORD(ClientZXTG)
public:
    ClientZXTG();

    int ta_type = 0;
    std::string url;
    std::string consumer_auth;  // protected form
    std::string authorization;  // "Bearer <token>"
    int rate_limit_day = 0;
    int rate_limit_second = 0;  // seconds between two page calls

    // Not serialized: the time limit of one request and the interface table by name.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
    nlohmann::ordered_json api_table = nlohmann::ordered_json::object();

    bool login();
    HttpHeaders normal_headers();
    std::vector<TARecord> call_interface_multi_page(const std::string& path,
                                                    const std::vector<std::pair<std::string, std::string>>& body,
                                                    const nlohmann::ordered_json& out_format);
    TARecord unpack_record(RawRecord& record, const std::string& path, const nlohmann::ordered_json& out_format) const;
    std::vector<TARecord> run_api(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& params);
    // Ends the kept connection; the next request opens one.
    void close() { session_.reset(); }

private:
    // the connection kept between requests, made by the first one
    mutable std::unique_ptr<HttpSession> session_;
    std::optional<HttpAnswer> post(const std::string& path, const std::string& body, const HttpHeaders& headers) const;
    std::string key() const;  // the application key in clear; empty when it does not decrypt
};

using ClientZXTGPtr = std::shared_ptr<ClientZXTG>;

// The interface table of config/TA/ta_api_zxtg.json: group to interface name to description,
// in file order; an empty object (with the error line) when it cannot be read.
nlohmann::ordered_json load_ta_api_groups(const char* failure_line);

}  // namespace tavrin
