/*
 * Sends JSON requests to the EQD service and turns its answers into lists of titled records. The
 * get_ methods build a body and pass it to call_interface, directly or page by page through
 * call_interface_multi_page; call_interface paces the request, gets headers from normal_headers,
 * posts, and hands the answer's text to records_of. The token in authorization is shared by all
 * requests and renewed by login when it is empty or refused with a 401. An empty list can mean no
 * records or a failure, so callers must read last_call_failed before their next call, which resets
 * it.
 */
#include "collectors/eqd/eqd_client.h"

#include <QCryptographicHash>

#include <thread>

#include "collectors/eqd/eqd_kind.h"
#include "model/crypt.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/json_raw.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace {

// Both paths are resolved by app_file in load_config. FilterEQD's constructor reads the same
// dictionary file for its contract-type maps, so a change of its layout touches both classes.
constexpr const char* resp_format_file = "config/eqd/eqd_resp_msg_format.json";
constexpr const char* data_dict_file = "config/eqd/eqd_data_dict.json";

// A std::exception from reading, parsing or the object check ends in the one catch, which logs it
// and returns an empty object. Callers can therefore use find() on the result without checking its
// type.
nlohmann::json load_config(const char* relative, const char* success)
{
    const std::string path = app_file(relative);
    try {
        auto config = nlohmann::json::parse(read_file(path));
        if (!config.is_object()) throw Error("不是JSON对象");
        TLOG_INFO(success);
        return config;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("load eqd config file error: {}", path));
        TLOG_DEBUG(make_exception_str(e));
        return nlohmann::json::object();
    }
}

// Hashes the bytes of the string as they stand and gives 32 lower-case hex digits.
std::string md5_hex(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

HttpHeaders common_headers(const std::string& user)
{
    return {{"Content-Type", "application/json; charset=UTF-8"}, {"USER_ID", user}};
}

}  // namespace

const FieldTable& EQDClient::field_table()
{
    // Built once, on the first call, and shared by all clients. The quoted keys are independent of
    // the member names: renaming a member leaves the keys as they were.
    static const FieldTable t = Fields<EQDClient>()
                                    .text("url", &EQDClient::url)
                                    .text("user_name", &EQDClient::user_name)
                                    .secret("password", &EQDClient::password, Crypt::stored_form)
                                    .integer("timeout", &EQDClient::timeout)
                                    .integer("limit_period", &EQDClient::limit_period)
                                    .secret("authorization", &EQDClient::authorization);
    return t;
}

EQDClient::EQDClient()
{
    // A failed load does not stop construction. With an empty resp_format, records_of keeps the
    // service's own field names, while FilterEQD::run looks its values up by title.
    resp_format = load_config(resp_format_file, "加载EQD接口配置成功！");
    data_dict = load_config(data_dict_file, "加载EQD数据字典成功！");
}

void EQDClient::pause(long long seconds) const
{
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::optional<HttpAnswer> EQDClient::post(const std::string& path, const std::string& body,
                                          const HttpHeaders& headers) const
{
    // The session is made on first use and again after close(), which is why session_ is mutable
    // in this const method.
    if (!session_) session_ = std::make_unique<HttpSession>();
    // A negative timeout is raised to 0, which means no limit.
    return post_to_service(url + path, headers, body, std::chrono::seconds(std::max<long long>(timeout, 0)),
                           {"USER_PWD", "Authorization"}, session_.get());
}

// Sends the MD5 of the decrypted password and takes the token from the answer's Authorization
// header, not from its body. Only success changes authorization; a failed login leaves the old
// value, so call_interface clears a refused token before it calls this.
bool EQDClient::login()
{
    std::string clear;
    try {
        clear = Crypt::decrypt_for_login(password);
    } catch (const std::exception&) {
        TLOG_ERROR("密码(password)无法解密，请重新输入");
        TLOG_ERROR("登陆失败！");
        return false;
    }
    HttpHeaders headers = common_headers(user_name);
    headers.emplace_back("USER_PWD", md5_hex(clear));
    headers.emplace_back("SYS_ID", "C");
    headers.emplace_back("STATION", "Quellmark test");
    const auto answer = post("/public/login", "{}", headers);
    if (answer && answer->status < 400) {
        if (auto token = answer->header("Authorization")) {
            // Stored with its "Bearer " prefix, since normal_headers sends the member unchanged.
            authorization = "Bearer " + *token;
            TLOG_INFO("login success.");
            return true;
        }
        TLOG_DEBUG("登陆应答没有Authorization头");
    } else if (answer && answer->status == 401) {
        TLOG_ERROR(format("用户名[{}]或密码错误！", user_name));
    } else if (answer) {
        TLOG_ERROR(format("请求错误：status_code: {}, reason: {}", answer->status, answer->reason));
    }
    // Reached by every failure after the request, including a status below 400 without a token and
    // no answer at all.
    TLOG_ERROR("登陆失败！");
    return false;
}

HttpHeaders EQDClient::normal_headers()
{
    // Marks the token as new, so that call_interface does not log in a second time when this one
    // is refused. If the login fails, authorization stays empty and the caller has to check it
    // before sending.
    if (authorization.empty() && login()) fresh_login_ = true;
    HttpHeaders headers = common_headers(user_name);
    headers.emplace_back("Authorization", authorization);
    headers.emplace_back("SYS_ID", "C");
    headers.emplace_back("STATION", "Quellmark test");
    return headers;
}

std::optional<std::vector<EQDRecord>> EQDClient::records_of(const std::string& path, const std::string& text) const
{
    // An empty text is a valid answer without records, unlike the nullopt of a text that cannot be
    // used.
    if (text.empty()) return std::vector<EQDRecord>{};
    TLOG_DEBUG(text);
    std::optional<std::vector<RawRecord>> raw;
    try {
        raw = raw_records(text, {"RESULTSET"});
    } catch (const std::exception& e) {
        TLOG_ERROR(format("应答不是JSON：{}", path));
        TLOG_DEBUG(make_exception_str(e));
        return std::nullopt;
    }
    if (!raw) return std::vector<EQDRecord>{};
    // a control character (a NUL, say) in a value would reach the output file as it is
    for (const auto& record : *raw)
        for (const auto& [field, value] : record)
            if (control_character_at(value.text) != std::string::npos) {
                TLOG_ERROR(format("{} 应答的字段[{}]含有控制字符", path, field));
                return std::nullopt;
            }
    const auto format_it = resp_format.find(path);
    // Null when the path has no format; the loop below then keeps names and values as they came
    // and must not call field_at, which dereferences titles.
    const nlohmann::json* titles = format_it != resp_format.end() && format_it->is_object() ? &*format_it : nullptr;
    // the title and dictionary of each field, looked up once for each place in the record
    // that the field takes: the records of an answer have their fields in the same order
    struct Field {
        std::string name;
        const std::string* title;  // none: the field's own name
        const nlohmann::json* names;  // the dictionary's names for its values, if any
    };
    std::vector<Field> fields;
    // Returns the cached entry when the same name stands at the same place, else looks it up and
    // overwrites that place. After a record with A, B, a record with only B replaces place 0 by B.
    // The reference holds only until the next call, which may resize the vector.
    auto field_at = [&](size_t place, const std::string& name) -> const Field& {
        if (place < fields.size() && fields[place].name == name) return fields[place];
        if (place >= fields.size()) fields.resize(place + 1);
        Field& f = fields[place];
        f = {name, nullptr, nullptr};
        if (auto title = titles->find(name); title != titles->end() && title->is_string())
            f.title = title->get_ptr<const std::string*>();
        if (auto entry = data_dict.find(name); entry != data_dict.end() && entry->is_object()) f.names = &*entry;
        return f;
    };
    std::vector<EQDRecord> out;
    out.reserve(raw->size());
    for (auto& record : *raw) {
        if (record.empty()) continue;
        EQDRecord titled;
        titled.reserve(record.size());
        for (size_t place = 0; place < record.size(); ++place) {
            auto& [field, value] = record[place];
            if (!titles) {
                titled.emplace_back(field, std::move(value.text));
                continue;
            }
            const Field& f = field_at(place, field);
            std::string text_value = std::move(value.text);
            // Only JSON strings are translated: with a dictionary entry for "1", the string "1"
            // becomes its name, but the number 1 stays "1".
            if (value.is_string && f.names) {
                auto replaced = f.names->find(text_value);
                if (replaced != f.names->end() && replaced->is_string()) text_value = replaced->get<std::string>();
            }
            if (f.title) {
                titled.emplace_back(*f.title, std::move(text_value));
            } else {
                TLOG_DEBUG(format("未识别的返回字段：{}", field));
                titled.emplace_back(field, std::move(text_value));
            }
        }
        out.push_back(std::move(titled));
    }
    return out;
}

std::vector<EQDRecord> EQDClient::call_interface(const std::string& path, const nlohmann::ordered_json& body)
{
    const std::string text = body.dump(-1, ' ', true);  // every character outside ASCII escaped
    int forbidden = 0;
    // Both flags describe a single request, so they are reset before normal_headers may log in.
    fresh_login_ = false;
    last_call_failed = false;
    auto failed = [this] {
        last_call_failed = true;
        return std::vector<EQDRecord>{};
    };
    for (;;) {
        // Inside the loop, so that retries after a 401 or 403 are paced like first attempts.
        pause(limit_period);
        const HttpHeaders headers = normal_headers();
        if (authorization.empty()) return failed();  // the login failed and said so
        const auto answer = post(path, text, headers);
        if (!answer) {
            TLOG_ERROR(format("{} error!", path));
            return failed();
        }
        if (answer->status < 400) {
            std::string why;
            const auto answered = answer_text(*answer, why);
            if (!answered) {
                TLOG_ERROR(format("{} {}", path, why));
                return failed();
            }
            auto records = records_of(path, *answered);
            if (!records) return failed();
            return std::move(*records);
        }
        if (answer->status == 401) {
            // Cleared before the new login, so that if it fails the next request starts with a
            // login instead of the refused token.
            authorization.clear();
            if (fresh_login_) {
                // the token of a login just made is refused: the credentials are wrong
                TLOG_ERROR(format("用户名[{}]或密码错误！", user_name));
                return failed();
            }
            TLOG_ERROR("未登陆或登陆过期！");
            if (!login()) return failed();
            // The login was made here and not in normal_headers, so the flag is set by hand; a
            // second 401 in a row then ends the request instead of looping.
            fresh_login_ = true;
            continue;
        }
        if (answer->status == 403) {
            // With limit_period 2 the first four refusals wait 2, 4, 8 and 16 seconds, each
            // followed by the usual 2 at the loop's head; the fifth gives up without waiting.
            if (++forbidden >= eqd_forbidden_tries) {
                TLOG_ERROR(format("请求被拒绝(403){}次，放弃：{}", forbidden, path));
                return failed();
            }
            pause(limit_period << (forbidden - 1));  // backs off: 1, 2, 4, 8 periods
            // After the wait the token no longer counts as new, so a 401 on the next attempt leads
            // to another login.
            fresh_login_ = false;
            continue;
        }
        TLOG_ERROR(format("请求错误：status_code: {}, reason: {}", answer->status, answer->reason));
        return failed();
    }
}

namespace {

// The last `count` records gathered so far (the previous page), to tell a repeated page.
std::vector<EQDRecord> last_records(const std::vector<EQDRecord>& all, size_t count)
{
    // A page longer than everything gathered cannot be a repeat; the empty result compares unequal
    // to it.
    if (all.size() < count) return {};
    return std::vector<EQDRecord>(all.end() - static_cast<long>(count), all.end());
}

}  // namespace

// Asks for pages from 1 until one is empty or short. When it stops on an error, the pages gathered
// before are still returned, with last_call_failed set, so a non-empty result is not necessarily
// complete.
std::vector<EQDRecord> EQDClient::call_interface_multi_page(const std::string& path, const nlohmann::ordered_json& body)
{
    std::vector<EQDRecord> all;
    const int max_pages = max_pages_per_query();
    size_t held = 0;
    for (int page = 1;; ++page) {
        nlohmann::ordered_json paged = body;
        paged["Page_Size"] = eqd_page_size;
        paged["Page_Ndx"] = page;
        auto records = call_interface(path, paged);
        if (records.empty()) break;  // the end, or a failure that last_call_failed tells
        if (page > 1 && records == last_records(all, records.size())) {
            TLOG_ERROR(format("{} 第{}页与上一页相同，服务未按页码分页", path, page));
            last_call_failed = true;
            break;
        }
        // Tested only after a non-empty page has come: with a limit of 3, three full pages and an
        // empty fourth are a complete result, while records on page 4 make it incomplete.
        if (page > max_pages) {
            TLOG_ERROR(format("{} 超过{}页，停止分页，本次查询不完整", path, max_pages));
            last_call_failed = true;
            break;
        }
        // Counts the bytes of titles and values over all pages; the page that passes the limit is
        // not added.
        for (const auto& r : records)
            for (const auto& [field, value] : r) held += field.size() + value.size();
        if (held > max_query_bytes) {
            TLOG_ERROR(format("{} 查询结果超过{}MB，本次查询不完整", path, max_query_bytes >> 20));
            last_call_failed = true;
            break;
        }
        const size_t count = records.size();
        all.insert(all.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
        // A short page is the last one. 257 records take two requests, of 256 and 1; exactly 256
        // also take two, the second one empty.
        if (count < static_cast<size_t>(eqd_page_size)) break;
    }
    return all;
}

std::vector<EQDRecord> EQDClient::get_contract_list()
{
    return call_interface("/eqd/public/get_contract_list", nlohmann::ordered_json::object());
}

std::vector<EQDRecord> EQDClient::get_deal_list(const std::string& contract_id)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["CONTRACT_ID"] = contract_id;
    // A number here, whereas get_secu_bal_list sends the same key as an empty string.
    body["CONNECT_FLAG"] = 0;
    for (const char* field : {"MARKET_TYPE", "ASSET_TYPE", "SECURITY_CODE", "TRADE_TYPE", "ORDER_ID"}) body[field] = "";
    return call_interface_multi_page("/eqd/public/get_deal_list", body);
}

std::vector<EQDRecord> EQDClient::get_secu_bal_list(const std::string& contract_id)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["CONTRACT_ID"] = contract_id;
    for (const char* field : {"MARKET_TYPE", "ASSET_TYPE", "SECURITY_CODE", "LONG_SHORT", "CONNECT_FLAG"})
        body[field] = "";
    return call_interface_multi_page("/eqd/public/get_secu_bal_list", body);
}

}  // namespace tavrin
