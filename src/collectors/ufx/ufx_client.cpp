#include "collectors/ufx/ufx_client.h"

#include <algorithm>
#include <regex>
#include <thread>

#include "collectors/ufx/ufx_kind.h"
#include "model/crypt.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace {

constexpr int result_rate_limit = 101;
constexpr int result_refused = 610003;
constexpr int result_not_logged_in = -6;

std::string ufx_setting(const char* key, const char* fallback, const std::regex& form)
{
    std::string value;
    try {
        value = trim(IniFile::read(app_file(sys_ini)).get("UFX", key).value_or(""));
    } catch (const std::exception&) {
        // an unreadable settings file leaves the default
    }
    if (value.empty()) return fallback;
    if (!std::regex_match(value, form)) {
        TLOG_ERROR(format("[UFX] {}的值不合格式：{}，使用{}", key, value, fallback));
        return fallback;
    }
    return value;
}

void pause_seconds(long long seconds)
{
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// The layer's codes for a connection that is gone: repeating the request cannot help.
bool connection_lost(int code)
{
    return code == t2::ErrorClosed || code == t2::ErrorSend || code == t2::ErrorNotConnected;
}

}  // namespace

std::string ufx_mac_address()
{
    static const std::regex form("[0-9A-Fa-f]{2}(-[0-9A-Fa-f]{2}){5}");
    return ufx_setting("MAC_ADDRESS", default_ufx_mac_address, form);
}

std::string ufx_ip_address()
{
    static const std::regex form(
        "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
    return ufx_setting("IP_ADDRESS", default_ufx_ip_address, form);
}

const FieldTable& UFXClient::field_table()
{
    static const FieldTable t = Fields<UFXClient>()
                                    .text("operator_no", &UFXClient::operator_no)
                                    .secret("password", &UFXClient::password, Crypt::stored_form)
                                    .secret("user_token", &UFXClient::user_token)
                                    .integer("limit_period", &UFXClient::limit_period);
    return t;
}

UFXClient::UFXClient() { load_msg_format(); }

bool UFXClient::load_msg_format()
{
    const std::string path = app_file(ufx_msg_format);
    try {
        auto formats = nlohmann::ordered_json::parse(read_file(path));
        if (!formats.is_object()) throw Error("不是JSON对象");
        msg_format = std::move(formats);
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR("读取消息配置[" + path + "]错误！");
        TLOG_DEBUG(make_exception_str(e));
        msg_format = nlohmann::ordered_json::object();
        return false;
    }
}

bool UFXClient::connect()
{
    auto connection = std::make_shared<UFXApi>(std::string(ufx_conf_file));
    if (!connection->connect()) return false;
    api = std::move(connection);
    return true;
}

void UFXClient::close()
{
    if (api) api->close();
    api.reset();
}

std::vector<UFXRow> UFXClient::call(const std::string& name, const UFXArgs& given)
{
    last_call_failed = false;
    auto failed_call = [this] {
        last_call_failed = true;
        return std::vector<UFXRow>{};
    };
    if (!msg_format.is_object() || !msg_format.contains(name)) {
        TLOG_ERROR(format("不支持的接口类型：{}", name));
        return failed_call();
    }
    const auto& entry = msg_format.at(name);
    const bool well_formed = entry.is_object() && entry.contains("func_no") &&
                             entry.at("func_no").is_number_integer() && entry.contains("in_format") &&
                             entry.at("in_format").is_object() && entry.contains("out_format") &&
                             entry.at("out_format").is_object();
    if (!well_formed) {
        TLOG_ERROR(format("消息配置错误：接口{}缺少func_no、in_format或out_format", name));
        return failed_call();
    }
    const std::string description = entry.contains("description") && entry.at("description").is_string()
                                        ? entry.at("description").get<std::string>()
                                        : std::string();
    TLOG_DEBUG(format("调用接口：{} {}", name, description));
    const int func_no = entry.at("func_no").get<int>();
    const auto& in_format = entry.at("in_format");
    const auto& out_format = entry.at("out_format");

    UFXArgs args = given;
    std::optional<size_t> token_at;
    if (in_format.contains("user_token")) {
        token_at = args.size();
        args.emplace_back("user_token", user_token);
    }
    if (in_format.contains("request_num")) args.emplace_back("request_num", "10000");

    const long long failure_pause = std::max<long long>(limit_period, least_pause.count());
    int failures = 0;
    bool logged_in_again = false;  // one new login per call: -6 after it ends the call
    auto failed = [&](const std::string& why) {
        TLOG_ERROR(format("调用接口失败：{}{}", func_no, ufx_args_text(args)));
        TLOG_DEBUG(why);
        if (++failures >= failure_tries) {
            TLOG_ERROR(format("接口{}连续{}次调用失败，本次不再重试", func_no, failures));
            return false;
        }
        pause_seconds(failure_pause);
        return true;
    };
    while (true) {
        if (token_at) args[*token_at].second = user_token;
        if (!api) {
            TLOG_ERROR(format("调用接口失败：{}{}", func_no, ufx_args_text(args)));
            TLOG_DEBUG("未连接");
            return failed_call();
        }
        std::vector<UFXRow> rows;
        std::pair<int, std::string> result;
        try {
            result = api->interface(func_no, in_format, args, out_format, rows);
        } catch (const UFXArgumentError& e) {
            TLOG_ERROR(format("调用接口参数错误：{}{}", func_no, ufx_args_text(args)));
            TLOG_DEBUG(make_exception_str(e));
            return failed_call();
        } catch (const std::exception& e) {
            if (failed(make_exception_str(e))) continue;
            return failed_call();
        }
        const auto& [code, message] = result;
        TLOG_DEBUG(format("function: {}, result: {}, args: {}, rows: {}", func_no, code, ufx_args_text(args),
                          ufx_rows_text(rows)));
        if (code == 0 || code == 1) return rows;
        if (code == result_rate_limit) {
            TLOG_ERROR(format("UFX限速，将休眠{}秒", limit_period));
            pause_seconds(std::max<long long>(limit_period, least_pause.count()));
            continue;
        }
        if (code == result_refused) {
            // no right to this query: it has no rows, and its file is written from the others'
            TLOG_ERROR(message);
            return {};
        }
        if (code == result_not_logged_in) {
            if (logging_in_ || logged_in_again) {
                TLOG_ERROR(format("重新登陆后仍提示未登陆或登陆超期，接口{}本次不再重试", func_no));
                return failed_call();
            }
            TLOG_INFO("未登陆或登陆超期，重新登陆。");
            login();
            logged_in_again = true;
            pause_seconds(limit_period);
            continue;
        }
        if (connection_lost(code)) {
            // the next run connects again
            TLOG_ERROR(format("调用接口失败：{}{}", func_no, ufx_args_text(args)));
            TLOG_DEBUG(message);
            close();
            return failed_call();
        }
        if (code == t2::ErrorTimeout || code == t2::ErrorBadAnswer) {
            if (failed(message)) continue;
            return failed_call();
        }
        TLOG_ERROR(format("[Proto Error] Func No: {}, Error No: {}, Error Info: {}", func_no, code, message));
        last_call_failed = true;
        return rows;
    }
}

void UFXClient::heartbeat() { call("func_message_heartbeat"); }

bool UFXClient::login()
{
    std::string clear;
    try {
        clear = Crypt::decrypt_for_login(password);
    } catch (const std::exception&) {
        TLOG_ERROR("操作员密码(password)无法解密，请重新输入");
        return false;
    }
    logging_in_ = true;
    auto rows = call("func_am_user_login", {{"operator_no", operator_no},
                                            {"password", clear},
                                            {"mac_address", ufx_mac_address()},
                                            {"ip_address", ufx_ip_address()}});
    logging_in_ = false;
    if (rows.empty()) return false;
    for (const auto& [title, value] : rows.front()) {
        if (title == "令牌号") {
            user_token = value;
            TLOG_INFO("Login success!");
            return true;
        }
    }
    TLOG_DEBUG("登陆应答没有[令牌号]列");
    return false;
}

std::vector<UFXRow> UFXClient::logout() { return call("func_am_user_logout"); }

}  // namespace tavrin
