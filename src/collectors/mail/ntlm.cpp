#include "collectors/mail/ntlm.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QString>

#include <chrono>
#include <random>

#include "util/exception.h"

namespace tavrin::ntlm {

namespace {

constexpr char signature[] = "NTLMSSP";  // with its terminating zero, 8 bytes
constexpr unsigned flag_unicode = 0x00000001;
constexpr unsigned flag_request_target = 0x00000004;
constexpr unsigned flag_ntlm = 0x00000200;
constexpr unsigned flag_always_sign = 0x00008000;
constexpr unsigned flag_extended_session_security = 0x00080000;
constexpr unsigned negotiate_flags =
    flag_unicode | flag_request_target | flag_ntlm | flag_always_sign | flag_extended_session_security;

void put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, unsigned v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
unsigned get16(const std::string& s, size_t at)
{
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8);
}
unsigned get32(const std::string& s, size_t at) { return get16(s, at) | (get16(s, at + 2) << 16); }

std::string utf16le(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
    std::string out;
    for (QChar c : text) put16(out, c.unicode());
    return out;
}

std::string hmac_md5(const std::string& key, const std::string& data)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(data),
                                                            QByteArray::fromStdString(key), QCryptographicHash::Md5);
    return mac.toStdString();
}

std::string bytes_of(const std::array<unsigned char, 8>& a) { return std::string(a.begin(), a.end()); }

}  // namespace

Identity Identity::from(const std::string& user_text, const std::string& password)
{
    const size_t slash = user_text.find('\\');
    if (slash == std::string::npos) return {"", user_text, password};
    return {user_text.substr(0, slash), user_text.substr(slash + 1), password};
}

std::string negotiate_message()
{
    std::string m(signature, 8);
    put32(m, 1);
    put32(m, negotiate_flags);
    for (int i = 0; i < 2; ++i) {  // no domain, no workstation
        put16(m, 0);
        put16(m, 0);
        put32(m, 32);
    }
    return m;
}

Challenge parse_challenge(const std::string& bytes)
{
    if (bytes.size() < 32 || bytes.compare(0, 8, std::string(signature, 8)) != 0 || get32(bytes, 8) != 2)
        throw Error("NTLM: the server's answer is not a challenge");
    Challenge c;
    c.flags = get32(bytes, 20);
    for (size_t i = 0; i < 8; ++i) c.server_challenge[i] = static_cast<unsigned char>(bytes[24 + i]);
    if (bytes.size() >= 48) {
        const unsigned length = get16(bytes, 40);
        const unsigned offset = get32(bytes, 44);
        if (static_cast<size_t>(offset) + length > bytes.size()) throw Error("NTLM: the challenge is cut short");
        c.target_info = bytes.substr(offset, length);
    }
    return c;
}

std::string nt_owf_v2(const Identity& id)
{
    const QByteArray md4 =
        QCryptographicHash::hash(QByteArray::fromStdString(utf16le(id.password)), QCryptographicHash::Md4);
    return hmac_md5(md4.toStdString(), utf16le(QString::fromStdString(id.user).toUpper().toStdString() + id.domain));
}

std::string nt_v2_response(const std::string& owf, const std::array<unsigned char, 8>& server_challenge,
                           const std::string& client_challenge, unsigned long long timestamp,
                           const std::string& target_info)
{
    std::string blob("\x01\x01\x00\x00\x00\x00\x00\x00", 8);
    put32(blob, static_cast<unsigned>(timestamp & 0xFFFFFFFFu));
    put32(blob, static_cast<unsigned>(timestamp >> 32));
    blob += client_challenge;
    put32(blob, 0);
    blob += target_info;
    put32(blob, 0);
    return hmac_md5(owf, bytes_of(server_challenge) + blob) + blob;
}

std::string lm_v2_response(const std::string& owf, const std::array<unsigned char, 8>& server_challenge,
                           const std::string& client_challenge)
{
    return hmac_md5(owf, bytes_of(server_challenge) + client_challenge) + client_challenge;
}

std::string authenticate_message(const Identity& id, const Challenge& challenge)
{
    std::random_device rd;
    std::string client_challenge;
    for (int i = 0; i < 8; ++i) client_challenge += static_cast<char>(rd() & 0xFF);
    // the server's time when it sent one, else ours: 100 ns ticks since 1601
    unsigned long long timestamp = 0;
    for (size_t at = 0; at + 4 <= challenge.target_info.size();) {
        const unsigned av_id = get16(challenge.target_info, at);
        const unsigned av_len = get16(challenge.target_info, at + 2);
        if (av_id == 0 || at + 4 + av_len > challenge.target_info.size()) break;
        if (av_id == 7 && av_len == 8)
            for (int i = 7; i >= 0; --i)
                timestamp = (timestamp << 8) |
                            static_cast<unsigned char>(challenge.target_info[at + 4 + static_cast<size_t>(i)]);
        at += 4 + av_len;
    }
    if (timestamp == 0) {
        const auto since_1970 =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
        timestamp = (static_cast<unsigned long long>(since_1970.count()) + 11644473600ULL * 1000000ULL) * 10ULL;
    }
    const std::string owf = nt_owf_v2(id);
    const std::string nt =
        nt_v2_response(owf, challenge.server_challenge, client_challenge, timestamp, challenge.target_info);
    const std::string lm = lm_v2_response(owf, challenge.server_challenge, client_challenge);
    const std::string domain = utf16le(id.domain);
    const std::string user = utf16le(id.user);
    const std::string workstation;
    const std::string session_key;

    std::string m(signature, 8);
    put32(m, 3);
    unsigned offset = 64;
    std::string payload;
    for (const std::string* field : {&lm, &nt, &domain, &user, &workstation, &session_key}) {
        put16(m, static_cast<unsigned>(field->size()));
        put16(m, static_cast<unsigned>(field->size()));
        put32(m, offset);
        offset += static_cast<unsigned>(field->size());
        payload += *field;
    }
    put32(m, negotiate_flags & (challenge.flags | flag_ntlm));
    return m + payload;
}

}  // namespace tavrin::ntlm
