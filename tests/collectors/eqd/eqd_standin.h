#pragma once
// The broker's EQD service as the tests see it, on the HTTPS stand-in: login by user id and
// password digest, a token per login, the contract list and the paged deal and position
// lists of each contract. Records are kept as JSON text, so that numbers reach the client as
// written. Statuses can be forced per path, in order.
#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/https_standin.h"

namespace tavrin::test {

class EqdStandIn {
public:
    std::string user = "eqd.user";
    std::string password = "Eqd-pass-1";
    std::vector<std::string> contracts;  // record texts of the contract list
    std::map<std::string, std::vector<std::string>> deals;  // contract id -> record texts
    std::map<std::string, std::vector<std::string>> positions;
    std::map<std::string, std::deque<int>> forced;  // path -> statuses answered first
    std::chrono::milliseconds delay{0};  // before each answer
    bool ignore_pages = false;  // every page answers as the first
    std::string content_type = "application/json";  // of the record lists' answers

    explicit EqdStandIn(const std::string& certificate = "right")
        : server_(std::make_unique<HttpsStandIn>([this](const HttpRequest& r) { return answer(r); }, certificate))
    {}
    std::string url() const { return server_->base_url() + "/gw"; }
    int port() const { return server_->port(); }
    std::vector<HttpRequest> requests() const { return server_->requests(); }
    int connections() const { return server_->connections(); }
    // Expires the tokens given so far.
    void expire()
    {
        std::lock_guard lock(mutex_);
        token_ = "";
    }

private:
    HttpReply answer(const HttpRequest& r)
    {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex_);
        const std::string path = r.path.rfind("/gw", 0) == 0 ? r.path.substr(3) : r.path;
        auto f = forced.find(path);
        if (f != forced.end() && !f->second.empty()) {
            const int status = f->second.front();
            f->second.pop_front();
            return {status,
                    status == 401   ? "Unauthorized"
                    : status == 403 ? "Forbidden"
                                    : "Internal Server Error",
                    {},
                    ""};
        }
        if (path == "/public/login") {
            const std::string digest =
                QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Md5)
                    .toHex()
                    .toStdString();
            if (r.header("user_id") != user || r.header("user_pwd") != digest) return {401, "Unauthorized", {}, ""};
            token_ = "tok-" + std::to_string(++logins_);
            return {200, "OK", {{"Authorization", token_}}, "{}"};
        }
        if (token_.empty() || r.header("authorization") != "Bearer " + token_) return {401, "Unauthorized", {}, ""};
        const auto body = nlohmann::json::parse(r.body);
        const std::vector<std::string>* records = &contracts;
        if (path == "/eqd/public/get_deal_list" || path == "/eqd/public/get_secu_bal_list") {
            auto& table = path == "/eqd/public/get_deal_list" ? deals : positions;
            static const std::vector<std::string> none;
            auto it = table.find(body.at("CONTRACT_ID").get<std::string>());
            records = it == table.end() ? &none : &it->second;
        } else if (path != "/eqd/public/get_contract_list") {
            return {404, "Not Found", {}, ""};
        }
        size_t from = 0, count = records->size();
        if (body.contains("Page_Ndx")) {
            const size_t size = body.at("Page_Size").get<size_t>();
            from = ignore_pages ? 0 : (body.at("Page_Ndx").get<size_t>() - 1) * size;
            count = from >= records->size() ? 0 : std::min(size, records->size() - from);
        }
        std::string out = "{\"RESULTSET\":[";
        for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + (*records)[from + i];
        return {
            200, "OK", {{"Content-Type", content_type}}, out + "],\"TOTAL\":" + std::to_string(records->size()) + "}"};
    }

    std::mutex mutex_;
    std::string token_;
    int logins_ = 0;
    std::unique_ptr<HttpsStandIn> server_;  // last: it stops before the state it answers from
};

}  // namespace tavrin::test
