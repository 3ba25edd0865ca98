/*
 * Fetches records from the custodian's web API page by page and returns them under readable column
 * titles. The constructor flattens the interface file into api_table; run_api looks an interface
 * up there, translates the caller's parameters into form fields and passes them to
 * call_interface_multi_page. That loop posts one page at a time, renews the token when the service
 * answers 403, and sends the rows through unpack_record. Between requests the client keeps the
 * token in authorization and the connection in session_; normal_headers logs in first when no
 * token is held.
 */
#include "collectors/ta/ta_client.h"

#include <algorithm>

#include <QUrl>

#include <thread>

#include "collectors/ta/ta_kind.h"
#include "model/crypt.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/json_raw.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace {

constexpr const char* api_file = "config/TA/ta_api_zxtg.json";

// Names and values are both percent-encoded as UTF-8, so a & or = inside a value cannot split a
// pair: {a, 1&2} and {b, 中} become a=1%262&b=%E4%B8%AD. An empty list gives an empty body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += QUrl::toPercentEncoding(QString::fromStdString(name)).toStdString() + "=" +
               QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
    }
    return out;
}

}  // namespace

const std::vector<std::string>& ta_type_texts()
{
    static const std::vector<std::string> texts = {"中信托管", "国泰君安", "招商托管", "中信建投"};
    return texts;
}

// failure_line is a format string with one {} that receives the path, so each caller words its own
// error.
nlohmann::ordered_json load_ta_api_groups(const char* failure_line)
{
    const std::string path = app_file(api_file);
    try {
        auto groups = nlohmann::ordered_json::parse(read_file(path));
        // Valid JSON of another shape, such as an array, takes the same way out as a parse error,
        // so callers can iterate over the result as an object without checking it.
        if (!groups.is_object()) throw Error("不是JSON对象");
        return groups;
    } catch (const std::exception& e) {
        TLOG_ERROR(format(failure_line, path));
        TLOG_DEBUG(make_exception_str(e));
        return nlohmann::ordered_json::object();
    }
}

const FieldTable& ClientZXTG::field_table()
{
    static const FieldTable t = Fields<ClientZXTG>()
                                    .integer("ta_type", &ClientZXTG::ta_type)
                                    .text("url", &ClientZXTG::url)
                                    .secret("consumer_auth", &ClientZXTG::consumer_auth, Crypt::stored_form)
                                    .secret("authorization", &ClientZXTG::authorization)
                                    .integer("rate_limit_day", &ClientZXTG::rate_limit_day)
                                    .integer("rate_limit_second", &ClientZXTG::rate_limit_second);
    return t;
}

ClientZXTG::ClientZXTG()
{
    const auto groups = load_ta_api_groups("加载中信托管消息配置错误: {}");
    for (const auto& [group, apis] : groups.items()) {
        if (!apis.is_object()) continue;
        // The group name is dropped here, so interface names have to be unique across groups: a
        // name used twice keeps the description read last.
        for (const auto& [name, api] : apis.items()) api_table[name] = api;
    }
    if (!groups.empty()) TLOG_INFO("加载中信托管接口配置成功！");
}

std::string ClientZXTG::key() const
{
    // Decrypted anew for each set of headers instead of being kept in clear, so a changed
    // consumer_auth shows up in the next request.
    try {
        return Crypt::decrypt_for_login(consumer_auth);
    } catch (const std::exception&) {
        TLOG_ERROR("应用密钥(consumer_auth)无法解密，请重新输入");
        return {};
    }
}

std::optional<HttpAnswer> ClientZXTG::post(const std::string& path, const std::string& body,
                                           const HttpHeaders& headers) const
{
    // Made on first use and again after close(); session_ is mutable because this method is const.
    if (!session_) session_ = std::make_unique<HttpSession>();
    return post_to_service(url + path, headers, body, request_timeout, {"consumerAuth", "Authorization"},
                           session_.get());
}

// authorization is written only after the last check has passed, so a failed login leaves the old
// value in place. The page loop therefore clears it before calling here: if the renewal fails, it
// stays empty and the next normal_headers tries to log in again.
bool ClientZXTG::login()
{
    const auto answer = post("/v1/auth/getToken", "", {{"consumerAuth", key()}});
    if (!answer) {
        TLOG_ERROR("登陆失败！");
        return false;
    }
    if (answer->status >= 400) {
        TLOG_ERROR(format("登陆失败！{} {}", answer->status, answer->reason));
        return false;
    }
    std::optional<RawValue> token;
    try {
        // An unreadable body leaves token unset, so it ends in the same refusal as a body without
        // data.token.
        token = raw_member(answer->body, {"data", "token"});
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
    }
    if (!token || token->text.empty()) {
        TLOG_DEBUG("登陆应答没有data.token");
        return false;
    }
    // the token goes into a header line of every later request: a control character in it
    // would end that line and start another
    if (std::any_of(token->text.begin(), token->text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        TLOG_ERROR("登陆应答的token含有控制字符，不予使用");
        return false;
    }
    authorization = "Bearer " + token->text;
    TLOG_INFO("login success");
    return true;
}

HttpHeaders ClientZXTG::normal_headers()
{
    // A token already held is used without asking whether it is still valid; the 403 branch of the
    // page loop replaces an expired one.
    if (authorization.empty()) login();
    return {{"Content-Type", "application/x-www-form-urlencoded"},
            {"consumerAuth", key()},
            {"Authorization", authorization}};
}

// Consumes the record: the value texts are moved out, so the caller must not read them afterwards.
// With {"bs": {"comment": "方向", "data_dict": {"1": "买"}}} as out_format, the field bs with value 1
// becomes the pair 方向, 买.
TARecord ClientZXTG::unpack_record(RawRecord& record, const std::string& path,
                                   const nlohmann::ordered_json& out_format) const
{
    TARecord out;
    out.reserve(record.size());
    // Without a format every field passes through under its own name; with one, fields it does not
    // list are dropped.
    if (!out_format.is_object() || out_format.empty()) {
        for (auto& [field, value] : record) out.emplace_back(field, std::move(value.text));
        return out;
    }
    for (auto& [field, value] : record) {
        auto spec = out_format.find(field);
        if (spec == out_format.end() || !spec->is_object()) {
            TLOG_DEBUG(format("{}未配置字段：{}", path, field));
            continue;
        }
        std::string text = std::move(value.text);
        auto dict = spec->find("data_dict");
        // A null is not looked up, and a value the dictionary lacks keeps its original text.
        if (!value.is_null && dict != spec->end() && dict->is_object()) {
            auto replaced = dict->find(text);
            // A replacement that is not a string is written as its JSON text, so the number 5
            // becomes "5".
            if (replaced != dict->end()) text = replaced->is_string() ? replaced->get<std::string>() : replaced->dump();
        }
        auto comment = spec->find("comment");
        out.emplace_back(comment != spec->end() && comment->is_string() ? comment->get<std::string>() : field,
                         std::move(text));
    }
    return out;
}

// There is no error flag beside the result. A missing answer, a refused login, other HTTP errors,
// control characters and the size and page limits give an empty list, even if earlier pages were
// read; a 429, a body that is not JSON, a code other than 0 and an invalid next page give the rows
// gathered so far.
std::vector<TARecord> ClientZXTG::call_interface_multi_page(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& body,
    const nlohmann::ordered_json& out_format)
{
    std::vector<TARecord> all;
    int page = 1;
    int forbidden = 0;
    const int max_pages = max_pages_per_query();
    int pages = 0;
    size_t held = 0;
    for (;;) {
        auto fields = body;
        fields.emplace_back("pageSize", std::to_string(ta_page_size));
        fields.emplace_back("pageNum", std::to_string(page));
        const auto answer = post(path, form_encode(fields), normal_headers());
        if (!answer) return {};
        if (answer->status == 403) {
            TLOG_INFO(answer->reason);
            // Counts 403 answers in a row for the current page, since any accepted page sets it
            // back to 0. With ta_forbidden_tries at 5, five new logins are tried and the sixth 403
            // gives up.
            if (++forbidden > ta_forbidden_tries) {
                TLOG_ERROR(format("重新登陆后仍被拒绝(403){}次：{}", ta_forbidden_tries, path));
                return {};
            }
            authorization.clear();
            if (!login()) {
                TLOG_ERROR("Token expired, relogin failure!");
                return {};
            }
            // page is unchanged, so the same page is asked for again, now with the new token from
            // normal_headers.
            continue;
        }
        if (answer->status == 429) {
            std::string message;
            try {
                if (auto m = raw_member(answer->body, {"message"})) message = m->text;
            } catch (const std::exception&) {}
            TLOG_INFO(message);
            return all;
        }
        if (answer->status >= 400) {
            TLOG_ERROR(format("post message failure: {} {}", answer->status, answer->reason));
            return {};
        }
        forbidden = 0;
        std::string why;
        const auto answered = answer_text(*answer, why);
        if (!answered) {
            // no byte of an answer is guessed: the query is given up
            TLOG_ERROR(format("{} {}", path, why));
            return {};
        }
        nlohmann::json control;
        std::optional<std::vector<RawRecord>> records;
        try {
            // The body is read twice: this tree serves the code, the message and the paging
            // fields, while raw_records supplies the rows with their values as text for
            // unpack_record.
            control = nlohmann::json::parse(*answered, nullptr, true);
            records = raw_records(*answered, {"data", "list"});
        } catch (const std::exception& e) {
            TLOG_ERROR(format("{} 应答不是JSON", path));
            TLOG_DEBUG(make_exception_str(e));
            return all;
        }
        const auto code = control.find("code");
        // The code is accepted as the number 0 or the string "0"; a missing code counts as
        // failure.
        const bool success = code != control.end() && ((code->is_number() && code->get<double>() == 0) ||
                                                       (code->is_string() && code->get<std::string>() == "0"));
        if (!success) {
            const auto message = control.find("message");
            TLOG_ERROR(
                format("{} {}", path,
                       message != control.end() && message->is_string() ? message->get<std::string>() : "post error!"));
            return all;
        }
        const auto data = control.find("data");
        if (data == control.end() || !data->is_object() || !records || records->empty()) return all;
        // The whole page is checked before its first row is added, and while the texts are still
        // in place, since unpack_record moves them out.
        for (const auto& record : *records)
            for (const auto& [field, value] : record)
                if (control_character_at(value.text) != std::string::npos) {
                    TLOG_ERROR(format("{} 应答的字段[{}]含有控制字符", path, field));
                    return {};
                }
        for (auto& record : *records) {
            all.push_back(unpack_record(record, path, out_format));
            // Counts the bytes of titles and values as they are kept, after renaming and
            // dictionary replacement. The limit is tested once per page, so the total can pass it
            // by up to one page before the query is dropped.
            for (const auto& [field, value] : all.back()) held += field.size() + value.size();
        }
        if (held > max_query_bytes) {
            TLOG_ERROR(format("{} 查询结果超过{}MB，本次查询不完整", path, max_query_bytes >> 20));
            return {};
        }
        const auto more = data->find("hasNextPage");
        // A missing or non-boolean hasNextPage counts as the last page.
        if (more == data->end() || !more->is_boolean() || !more->get<bool>()) return all;
        // Reached only when more pages follow: with a limit of 3, a query of exactly three pages
        // has already returned above, and a longer one stops after the third.
        if (++pages >= max_pages) {
            TLOG_ERROR(format("{} 超过{}页，停止分页，本次查询不完整", path, max_pages));
            return {};
        }
        const auto next = data->find("nextPage");
        // A missing or non-integer nextPage becomes 0, which the check below refuses because page
        // starts at 1.
        const int next_page = next != data->end() && next->is_number_integer() ? next->get<int>() : 0;
        if (next_page <= page) {
            // a next page that does not move on would ask for the same page for ever
            TLOG_ERROR(format("{} 下一页页码无效：{}", path, next_page));
            return all;
        }
        page = next_page;
        // The pause falls only between two pages, not before the first one or before a repeat
        // after a 403.
        if (rate_limit_second > 0) std::this_thread::sleep_for(std::chrono::seconds(rate_limit_second));
    }
}

std::vector<TARecord> ClientZXTG::run_api(const std::string& name,
                                          const std::vector<std::pair<std::string, std::string>>& params)
{
    TLOG_INFO("开始请求接口[" + name + "]");
    auto it = api_table.find(name);
    if (it == api_table.end() || !it->is_object()) {
        TLOG_ERROR("接口[" + name + "]未配置!");
        return {};
    }
    const auto& api = *it;
    // An interface whose description lacks "available" counts as switched off.
    if (!api.value("available", false)) {
        TLOG_ERROR("接口[" + name + "]不可用！");
        return {};
    }
    if (!api.contains("url") || !api.at("url").is_string()) {
        TLOG_ERROR("接口[" + name + "]未配置url!");
        return {};
    }
    if (!api.contains("in_format_fill") || !api.at("in_format_fill").is_object()) return {};
    const auto& fill = api.at("in_format_fill");
    std::vector<std::pair<std::string, std::string>> body;
    // in_format_fill maps the caller's parameter names to the service's field names. One unknown
    // parameter stops the call before anything is sent, so a query never runs with a condition
    // left out.
    for (const auto& [parameter, value] : params) {
        auto field = fill.find(parameter);
        if (field == fill.end() || !field->is_string()) {
            TLOG_ERROR("接口[" + name + "]传入参数[" + parameter + "]未配置！");
            return {};
        }
        body.emplace_back(field->get<std::string>(), value);
    }
    // The empty object makes unpack_record pass all fields through under their own names.
    const auto out_format = api.contains("out_format") ? api.at("out_format") : nlohmann::ordered_json::object();
    auto records = call_interface_multi_page(api.at("url").get<std::string>(), body, out_format);
    TLOG_INFO("请求接口[" + name + "]完成");
    return records;
}

}  // namespace tavrin
