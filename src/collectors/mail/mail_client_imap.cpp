#include "collectors/mail/mail_client_imap.h"

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <regex>

#include "model/crypt.h"
#include "model/serial_worker.h"
#include "util/codec.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& MailClientIMAP::field_table()
{
    static const FieldTable t = Fields<MailClientIMAP>().inherit(MailClient::field_table()).build();
    return t;
}

namespace {

// A quoted string of IMAP, or a literal when the text needs one.
std::string imap_string(const std::string& s)
{
    bool plain = true;
    for (unsigned char c : s) plain = plain && c >= 0x20 && c < 0x7F;
    if (!plain) return "{" + std::to_string(s.size()) + "}\r\n" + s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> decode_modified_utf7(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '&') {
            out += name[i];
            continue;
        }
        const size_t end = name.find('-', i);
        if (end == std::string::npos) return std::nullopt;
        if (end == i + 1) {
            out += '&';
            i = end;
            continue;
        }
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
        std::u16string units;
        unsigned buffer = 0;
        int bits = 0;
        for (size_t j = i + 1; j < end; ++j) {
            const size_t v = alphabet.find(name[j]);
            if (v == std::string::npos) return std::nullopt;
            buffer = (buffer << 6) | static_cast<unsigned>(v);
            bits += 6;
            if (bits >= 16) {
                bits -= 16;
                units += static_cast<char16_t>((buffer >> bits) & 0xFFFF);
            }
        }
        out += utf16_to_utf8(units);
        i = end;
    }
    return out;
}

MailClientIMAP::Reply MailClientIMAP::command(const std::string& text, bool secret)
{
    const std::string tag = "T" + std::to_string(++tag_);
    if (!secret) TLOG_DEBUG(format("IMAP > {} {}", tag, text));
    // literals wait for the server's continuation
    std::string rest = tag + " " + text + "\r\n";
    for (;;) {
        const size_t literal = rest.find("}\r\n");
        if (literal == std::string::npos || rest.rfind('{', literal) == std::string::npos) break;
        connection.write(rest.substr(0, literal + 3));
        rest.erase(0, literal + 3);
        const std::string go = connection.read_line();
        if (go.rfind("+", 0) != 0) throw ImapError(go);
    }
    connection.write(rest);
    return receive(tag);
}

std::string MailClientIMAP::send(const std::string& text)
{
    const std::string tag = "T" + std::to_string(++tag_);
    TLOG_DEBUG(format("IMAP > {} {}", tag, text));
    connection.write(tag + " " + text + "\r\n");
    return tag;
}

MailClientIMAP::Reply MailClientIMAP::receive(const std::string& tag)
{
    Reply reply;
    // a command of those sent may be closed before an earlier one: its closing line was kept
    if (auto done = closed_.extract(tag)) {
        reply.status = done.mapped().first;
        reply.text = done.mapped().second;
        return reply;
    }
    static const std::regex tagged(R"(^(T\d+) (\S+) ?(.*)$)");
    for (;;) {
        const size_t literals_before = reply.literals.size();
        std::string line = connection.read_line();
        // a line that ends with {n} is followed by n bytes and then the rest of the line
        std::smatch m;
        static const std::regex literal_end(R"(\{(\d+)\}$)");
        while (std::regex_search(line, m, literal_end)) {
            const size_t n = std::stoul(m[1].str());
            std::string bytes = connection.read_bytes(n);
            // a short literal (a mailbox name) stands in the line as a quoted string; a long one
            // (a message) as its place among the literals
            const std::string inline_text =
                n < 1024 ? imap_string(bytes.find_first_of("\r\n") == std::string::npos ? bytes : std::string())
                         : "\"#" + std::to_string(reply.literals.size()) + "\"";
            reply.literals.push_back(std::move(bytes));
            line = line.substr(0, static_cast<size_t>(m.position(0))) + inline_text + connection.read_line();
        }
        if (line.rfind(tag + " ", 0) == 0) {
            const std::string after = line.substr(tag.size() + 1);
            const size_t space = after.find(' ');
            reply.status = after.substr(0, space);
            reply.text = space == std::string::npos ? std::string() : after.substr(space + 1);
            return reply;
        }
        if (line.rfind("T", 0) == 0 && std::regex_match(line, m, tagged)) {  // another command, closed first
            closed_[m[1].str()] = {m[2].str(), m[3].str()};
            continue;
        }
        if (line.rfind("* BYE", 0) == 0) throw ImapAbort(line);
        reply.untagged.push_back(line);
        reply.first_literal.push_back(literals_before);
    }
}

bool MailClientIMAP::connect()
{
    tag_ = 0;
    closed_.clear();
    try {
        connection.open(address, standard_port(MailProtoTypeIMAP, use_ssl), use_ssl);
        const std::string greeting = connection.read_line();
        if (greeting.rfind("* OK", 0) != 0 && greeting.rfind("* PREAUTH", 0) != 0) throw Error(greeting);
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

bool MailClientIMAP::login()
{
    try {
        auto capabilities = [&] {
            std::vector<std::string> caps;
            Reply r = command("CAPABILITY");
            TLOG_DEBUG(format("CAPABILITY: {} {}", r.status, join(r.untagged, " ")));
            for (const auto& line : r.untagged)
                if (line.rfind("* CAPABILITY ", 0) == 0)
                    for (auto& c : split_text(line.substr(13), ' ')) caps.push_back(c);
            return caps;
        };
        auto caps = capabilities();
        bool starttls = false;
        for (const auto& c : caps) starttls = starttls || c == "STARTTLS";
        // a plain connection moves to TLS whenever the server offers it
        if (!use_ssl && starttls) {
            Reply r = command("STARTTLS");
            if (r.status != "OK") throw ImapError("STARTTLS " + r.status + " " + r.text);
            connection.start_tls();
            capabilities();
        }
    } catch (const MailConnectFailure& e) {
        TLOG_ERROR(format("连接服务器[{}]失败!{}", address, e.what()));
        return false;
    } catch (const MailConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
    }
    try {
        // the password never reaches a log line
        Reply r = command("LOGIN " + imap_string(user) + " " + imap_string(Crypt::decrypt_for_login(password)), true);
        if (r.status != "OK") throw ImapError(r.text);
    } catch (const MailConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("用户[{}]登陆失败!{}", user, e.what()));
        return false;
    }
    TLOG_INFO(format("用户[{}]登陆成功!", user));
    try {
        Reply r = command("ID (\"name\" \"Tavrin\" \"contact\" " + imap_string(contact) +
                          " \"version\" \"2.0.0\" \"vendor\" \"Brenlo\")");
        TLOG_DEBUG(format("ID: {} {}", r.status, join(r.untagged, " ")));
        if (r.status != "OK") throw ImapError(r.text);
        TLOG_INFO("客户端认证成功！");
    } catch (const MailConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        TLOG_DEBUG("客户端认证失败！");
        TLOG_DEBUG(make_exception_str(e));
    }
    return true;
}

bool MailClientIMAP::logout()
{
    connection.close_after([this] { command("LOGOUT"); });
    return true;
}

void MailClientIMAP::get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each)
{
    Reply list = command("LIST \"\" \"*\"");
    TLOG_DEBUG(format("LIST: {} {}", list.status, join(list.untagged, "\n")));
    static const std::regex pattern(R"re(^\* LIST \(([^)]*)\) "(.*?)" (.*)$)re");
    for (const auto& line : list.untagged) {
        std::smatch m;
        if (!std::regex_match(line, m, pattern)) {
            TLOG_DEBUG(format("parse inbox name error: {}", line));
            continue;
        }
        std::string raw = m[3].str();
        std::string unquoted =
            raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' ? raw.substr(1, raw.size() - 2) : raw;
        const std::string shown = decode_modified_utf7(unquoted).value_or(raw);
        TLOG_INFO(format("扫描文件夹[{}]", shown));
        try {
            scan_mailbox(raw, shown, start_day, each);
        } catch (const ImapAbort& e) {
            TLOG_DEBUG(format("扫描文件夹[{}]时断开连接，尝试重连。", shown));
            TLOG_DEBUG(make_exception_str(e));
            try {
                logout();
            } catch (const std::exception& le) {
                TLOG_DEBUG(make_exception_str(le));
            }
            if (!connect()) {
                TLOG_DEBUG("异常断开重连：连接服务器失败！");
                return;
            }
            if (!login()) {
                TLOG_DEBUG("异常断开重连：登陆失败！");
                return;
            }
            try {
                scan_mailbox(raw, shown, start_day, each);
            } catch (const std::exception& again) {
                TLOG_DEBUG(make_exception_str(again));
            }
        } catch (const ImapError& e) {
            TLOG_DEBUG(format("扫描文件夹[{}]出错", shown));
            TLOG_DEBUG(make_exception_str(e));
        } catch (const MailConnectionError&) {
            throw;
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
        }
    }
}

void MailClientIMAP::scan_mailbox(const std::string& raw_name, const std::string& shown, int start_day,
                                  const std::function<void(std::unique_ptr<MailStore>)>& each)
{
    using namespace std::chrono;
    // midnight at the start of the first day of the window, in UTC+8
    const auto now8 = floor<seconds>(system_clock::now()) + hours(8);
    const auto day8 = floor<days>(now8) - days(start_day);
    const sys_seconds cut_off = sys_seconds(day8) - hours(8);
    auto search_text = [&](sys_days d) {
        const year_month_day ymd{d};
        const unsigned dd = static_cast<unsigned>(ymd.day());
        return (dd < 10 ? "0" : "") + std::to_string(dd) + "-" + imap_months[static_cast<unsigned>(ymd.month()) - 1] +
               "-" + std::to_string(static_cast<int>(ymd.year()));
    };
    const std::string since = search_text(day8);
    TLOG_INFO(format("在文件夹[{}]中扫描从日期 [{}] 开始的邮件:", shown, since));
    Reply selected = command("EXAMINE " + raw_name);
    long long count = 0;
    for (const auto& line : selected.untagged) {
        std::smatch m;
        static const std::regex exists(R"(^\* (\d+) EXISTS)");
        if (std::regex_search(line, m, exists)) count = std::stoll(m[1].str());
    }
    TLOG_DEBUG(format("select folder: {}, status: {}, mail count: {}", shown, selected.status, count));
    if (selected.status != "OK") {
        TLOG_ERROR(format("选择文件夹[{}]失败，状态：{}， 结果：{}", shown, selected.status, selected.text));
        return;
    }
    if (count <= 0) {
        TLOG_INFO(format("文件夹[{}]中无邮件！", shown));
        return;
    }
    // one day earlier than the window: a server in another zone must not hide early mail;
    // each message's arrival time decides below
    Reply found = command("SEARCH SINCE " + search_text(day8 - days(1)));
    TLOG_DEBUG(format("search folder: {}, time offset: {}, status: {}, data: {}", shown, since, found.status,
                      join(found.untagged, " ")));
    if (found.status != "OK") {
        TLOG_DEBUG(format("ERROR 查询文件夹[{}]失败，开始日期：{}, 状态：{}， 结果：{}", shown, since, found.status,
                          found.text));
        throw ImapAbort(found.text);
    }
    std::vector<long long> numbers;
    for (const auto& line : found.untagged)
        if (line.rfind("* SEARCH", 0) == 0)
            for (const auto& n : split_text(line.substr(8), ' '))
                if (auto v = parse_int(n)) numbers.push_back(*v);
    std::sort(numbers.rbegin(), numbers.rend());
    // the messages are asked for a few at a time and a request ahead, newest first, so that the
    // server's answers do not wait on round trips; with each comes its arrival date, for a
    // message without a date. The server answers a request's messages in its own order and may
    // answer a later request before it closes an earlier one: answers are taken by message
    // number, from whichever reply they came with. At most eight messages are held at once.
    constexpr size_t per_request = 4, requests_ahead = 2;
    std::deque<std::pair<std::vector<long long>, std::string>> asked;  // numbers, tag
    struct Answer {
        std::string line;
        std::optional<std::string> message;
    };
    std::map<long long, Answer> answers;
    static const std::regex fetch_line(R"(^\* (\d+) FETCH )");
    auto take_answers = [&](Reply& r) {
        for (size_t i = 0; i < r.untagged.size(); ++i) {
            std::smatch m;
            if (!std::regex_search(r.untagged[i], m, fetch_line)) continue;
            Answer& a = answers[std::stoll(m[1].str())];
            a.line += (a.line.empty() ? "" : "\n") + r.untagged[i];
            const size_t end = i + 1 < r.untagged.size() ? r.first_literal[i + 1] : r.literals.size();
            if (r.first_literal[i] < end) a.message = std::move(r.literals[r.first_literal[i]]);
        }
    };
    // each message is read and saved on a thread of its own while the next ones are read, in
    // the order they came; at most two wait for it. It is done with them when the scan ends,
    // also by an exception.
    SerialWorker saving(2);
    size_t next = 0;
    for (;;) {
        while (asked.size() < requests_ahead && next < numbers.size()) {
            std::vector<long long> batch(
                numbers.begin() + static_cast<std::ptrdiff_t>(next),
                numbers.begin() + static_cast<std::ptrdiff_t>(std::min(next + per_request, numbers.size())));
            next += batch.size();
            std::string set;
            for (long long n : batch) set += (set.empty() ? "" : ",") + std::to_string(n);
            asked.emplace_back(std::move(batch), send("FETCH " + set + " (INTERNALDATE RFC822)"));
        }
        if (asked.empty()) break;
        const auto [batch, tag] = std::move(asked.front());
        asked.pop_front();
        Reply fetched = receive(tag);
        take_answers(fetched);
        bool older = false;  // the scan ends at the first message older than the window
        for (long long number : batch) {
            try {
                // each message by its own answer: a request that failed for one message (deleted
                // meanwhile) still gave the others
                auto answer = answers.extract(number);
                if (answer.empty() || !answer.mapped().message)
                    throw ImapError("FETCH " + fetched.status + " " + fetched.text);
                // the server's arrival time decides the window: a sender's wrong clock or a relay
                // that held the mail must not hide it, nor end the scan before older arrivals
                const std::optional<ZonedTime> arrived = Mail::internal_date_to_date_time(answer.mapped().line);
                auto content = std::make_shared<std::string>(std::move(*answer.mapped().message));
                std::shared_ptr<Mail> mail;
                if (!arrived) {  // then the mail's own date decides, and it is read here
                    mail = std::make_shared<Mail>(decode_content(std::move(*content)));
                    if (!mail->date) {
                        TLOG_DEBUG("取得邮件日期失败!");
                        continue;
                    }
                }
                const ZonedTime& when = arrived ? *arrived : *mail->date;
                if (when.utc < cut_off) {
                    const std::string text =
                        format("邮件日期[{}]小于[{}]，退出扫描。", when.format("%Y-%m-%d %H:%M:%S"), since);
                    saving.post([text] { TLOG_DEBUG(text); });  // after the lines of the mail before it
                    older = true;
                    break;
                }
                saving.post([&each, &shown, number, content, mail, arrived, line = answer.mapped().line]() mutable {
                    try {
                        if (!mail) {
                            mail = std::make_shared<Mail>(decode_content(std::move(*content)));
                            if (!mail->date) {
                                TLOG_DEBUG(format("INTERNALDATE: {}", line));
                                mail->date = arrived;
                            }
                        }
                        TLOG_INFO(format("文件夹[{}]中找到邮件-日期: {}, 主题: {}", shown,
                                         mail->date->format("%Y-%m-%d %H:%M:%S"), mail->subject));
                        each(std::make_unique<MailStore>(number, std::string(), mail));
                    } catch (const std::exception& e) {
                        TLOG_DEBUG(format("处理文件夹 [{}] 第[{}] 封邮件出错.", shown, number));
                        TLOG_DEBUG(make_exception_str(e));
                    }
                });
            } catch (const ImapError&) {  // an abort among them
                throw;
            } catch (const MailConnectionError&) {
                throw;
            } catch (const std::exception& e) {
                TLOG_DEBUG(format("处理文件夹 [{}] 第[{}] 封邮件出错.", shown, number));
                TLOG_DEBUG(make_exception_str(e));
            }
        }
        if (older) {
            // the answers still due are read and left, so that the next command gets its own
            for (const auto& still : asked) receive(still.second);
            return;
        }
    }
}

}  // namespace tavrin
