#include "collectors/mail/mail_client_pop3.h"

#include <chrono>
#include <ctime>

#include "model/crypt.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& MailClientPOP3::field_table()
{
    static const FieldTable t = Fields<MailClientPOP3>().inherit(MailClient::field_table()).build();
    return t;
}

namespace {

// The log line for a connection that could not be opened; false.
bool connect_failed(const std::string& address, const MailConnectFailure& e)
{
    switch (e.kind) {
    case MailConnectFailure::HostNotFound: TLOG_ERROR(format("连接服务器[{}]失败，请确认服务器地址！", address)); break;
    case MailConnectFailure::TimedOut: TLOG_ERROR(format("连接服务器[{}]超时，请确认服务器地址！", address)); break;
    case MailConnectFailure::Proxy: TLOG_ERROR(format("代理连接失败，请确认用户名密码！{}", e.what())); break;
    case MailConnectFailure::Other: TLOG_ERROR(format("连接服务器[{}]失败!{}", address, e.what())); break;
    }
    return false;
}

}  // namespace

bool MailClientPOP3::connect()
{
    try {
        connection.open(address, standard_port(MailProtoTypePOP3, use_ssl), use_ssl);
        const std::string greeting = connection.read_line();
        if (greeting.rfind("+OK", 0) != 0) throw MailConnectFailure(MailConnectFailure::Other, greeting);
    } catch (const MailConnectFailure& e) {
        connection.close();
        return connect_failed(address, e);
    } catch (const MailConnectionError&) {
        connection.close();
        throw;
    } catch (const std::exception& e) {
        connection.close();
        TLOG_ERROR(format("连接服务器[{}]失败!{}", address, e.what()));
        return false;
    }
    TLOG_INFO(format("连接服务器[{}]成功!", address));
    return true;
}

std::string MailClientPOP3::command(const std::string& line, bool secret)
{
    if (!secret) TLOG_DEBUG(format("POP3 > {}", line));
    connection.write(line + "\r\n");
    std::string reply = connection.read_line();
    if (reply.rfind("+OK", 0) != 0) throw Error(reply);
    return reply;
}

std::vector<std::string> MailClientPOP3::read_multiline()
{
    std::vector<std::string> lines;
    for (;;) {
        std::string line = connection.read_line();
        if (line == ".") break;
        if (line.rfind("..", 0) == 0) line.erase(0, 1);
        lines.push_back(std::move(line));
    }
    return lines;
}

bool MailClientPOP3::login()
{
    if (!connection.is_open()) {
        TLOG_ERROR("登陆失败,未连接服务器!");
        return false;
    }
    try {
        command("USER " + user);
        // the password never reaches a log line
        command("PASS " + Crypt::decrypt_for_login(password), true);
    } catch (const MailConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("用户[{}]登陆失败!{}", user, e.what()));
        return false;
    }
    TLOG_INFO(format("用户[{}]登陆成功!", user));
    return true;
}

bool MailClientPOP3::welcome()
{
    try {
        const std::string reply = command("STAT");
        const auto parts = split_text(reply, ' ');
        TLOG_INFO(format("mail count: {}, mail size: {}.", parts.size() > 1 ? parts[1] : "",
                         parts.size() > 2 ? parts[2] : ""));
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR("请求邮件失败!");
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
}

void MailClientPOP3::close()
{
    connection.close_after([this] { command("QUIT"); });
}

void MailClientPOP3::get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each)
{
    if (!connection.is_open()) {
        TLOG_ERROR("邮箱客户端未初始化");
        return;
    }
    command("LIST");
    std::vector<std::string> listing = read_multiline();
    std::reverse(listing.begin(), listing.end());
    // the cut-off: a calendar date on the machine's clock
    const std::time_t now = std::time(nullptr) - static_cast<std::time_t>(start_day) * 86400;
    std::tm local{};
    localtime_r(&now, &local);
    char cut_off[16];
    std::strftime(cut_off, sizeof cut_off, "%Y-%m-%d", &local);
    TLOG_INFO(format("扫描: [{}] 后的邮件:", cut_off));
    bool taken = false;
    for (const auto& line : listing) {
        if (mail_list.count(line)) {
            TLOG_DEBUG(format("跳过已处理过的索引：{}", line));
            continue;
        }
        mail_list.insert(line);
        taken = true;
        try {
            const std::string number = split_text(line, ' ').at(0);
            command("TOP " + number + " 0");
            Mail head(decode_contents(read_multiline()));
            if (!head.date) throw Error(format("邮件没有可读的日期：{}", number));
            if (head.date->format("%Y-%m-%d") < std::string(cut_off)) break;  // older mail is not looked at
            command("RETR " + number);
            auto mail = std::make_shared<Mail>(decode_contents(read_multiline()));
            each(std::make_unique<MailStore>(std::stoll(number), std::string(), mail));
        } catch (const MailConnectionError&) {
            throw;
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
        }
    }
    if (!taken) TLOG_INFO("无新邮件");
}

}  // namespace tavrin
