#pragma once
// The custodian's TA service as the tests see it, on the HTTPS stand-in: a token for the
// application key, and paged form requests answered from each path's records (JSON texts,
// so that values reach the client as written). Statuses and bodies can be forced per path.
#include <QUrlQuery>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/https_standin.h"

namespace tavrin::test {

class TaStandIn {
public:
    std::string key = "Ta-key-1";
    std::map<std::string, std::vector<std::string>> records;  // path -> record texts
    // replies given first, in order (status, body), by path ("/v1/x") or by path and page
    // ("/v1/x#2")
    std::map<std::string, std::deque<std::pair<int, std::string>>> forced;
    // the Content-Type of the paged answers
    std::string content_type = "application/json";

    explicit TaStandIn(const std::string& certificate = "right")
        : server_(std::make_unique<HttpsStandIn>([this](const HttpRequest& r) { return answer(r); }, certificate))
    {}
    std::string url() const { return server_->base_url() + "/gw"; }
    int port() const { return server_->port(); }
    std::vector<HttpRequest> requests() const { return server_->requests(); }
    int connections() const { return server_->connections(); }

private:
    static std::string reason(int status)
    {
        switch (status) {
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 429: return "Too Many Requests";
        default: return status < 400 ? "OK" : "Internal Server Error";
        }
    }

    HttpReply answer(const HttpRequest& r)
    {
        std::lock_guard lock(mutex_);
        const std::string path = r.path.rfind("/gw", 0) == 0 ? r.path.substr(3) : r.path;
        const QUrlQuery form(QString::fromStdString(r.body));
        auto f = forced.find(path + "#" + form.queryItemValue("pageNum").toStdString());
        if (f == forced.end() || f->second.empty()) f = forced.find(path);
        if (f != forced.end() && !f->second.empty()) {
            const auto [status, body] = f->second.front();
            f->second.pop_front();
            return {status, reason(status), {}, body};
        }
        if (r.header("consumerauth") != key) return {401, "Unauthorized", {}, ""};
        if (path == "/v1/auth/getToken") {
            token_ = "ta-tok-" + std::to_string(++logins_);
            return {200, "OK", {}, R"({"code":0,"data":{"token":")" + token_ + "\"}}"};
        }
        if (token_.empty() || r.header("authorization") != "Bearer " + token_) return {403, "Forbidden", {}, ""};
        auto it = records.find(path);
        if (it == records.end()) return {404, "Not Found", {}, ""};
        const size_t size = form.queryItemValue("pageSize").toULong();
        const size_t page = form.queryItemValue("pageNum").toULong();
        const size_t from = (page - 1) * size;
        const size_t count = from >= it->second.size() ? 0 : std::min(size, it->second.size() - from);
        std::string list;
        for (size_t i = 0; i < count; ++i) list += (i ? "," : "") + it->second[from + i];
        const bool more = from + count < it->second.size();
        return {200,
                "OK",
                {{"Content-Type", content_type}},
                R"({"code":0,"message":"ok","data":{"list":[)" + list + "],\"hasNextPage\":" +
                    (more ? "true" : "false") + ",\"nextPage\":" + std::to_string(more ? page + 1 : 0) + "}}"};
    }

    std::mutex mutex_;
    std::string token_;
    int logins_ = 0;
    std::unique_ptr<HttpsStandIn> server_;
};

}  // namespace tavrin::test
