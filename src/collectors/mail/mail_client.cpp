/*
 * Holds what the clients of the different protocols share: protocol names and ports, the table
 * that ties the record's fields to their stored names, and the decoding of server text. The
 * Exchange and IMAP clients inherit the field table, and the IMAP client sends each message
 * through decode_content before parsing it.
 */
#include "collectors/mail/mail_client.h"

#include "model/crypt.h"
#include "util/codec.h"
#include "util/text.h"

namespace tavrin {

const std::vector<std::pair<int, std::string>>& mail_proto_type_phraseology()
{
    static const std::vector<std::pair<int, std::string>> texts = {{MailProtoTypePOP3, "POP3"},
                                                                   {MailProtoTypeIMAP, "IMAP"},
                                                                   {MailProtoTypeExchange, "Exchange"},
                                                                   {MailProtoTypeLotus, "Lotus"}};
    return texts;
}

int standard_port(int proto_type, bool use_ssl)
{
    if (proto_type == MailProtoTypePOP3) return use_ssl ? 995 : 110;
    if (proto_type == MailProtoTypeIMAP) return use_ssl ? 993 : 143;
    return 0;
}

const FieldTable& MailClient::field_table()
{
    static const FieldTable t = Fields<MailClient>()
                                    .integer("proto_type", &MailClient::proto_type)
                                    .text("address", &MailClient::address)
                                    .integer("port", &MailClient::port)
                                    .text("domain", &MailClient::domain)
                                    .text("user", &MailClient::user)
                                    .secret("password", &MailClient::password, Crypt::stored_form)
                                    .boolean("use_ssl", &MailClient::use_ssl)
                                    .record("proxy", &MailClient::proxy)
                                    .integer("retry_num", &MailClient::retry_num);
    return t;
}

std::string MailClient::decode_content(std::string bytes)
{
    // UTF-8 is tried first because its multi-byte characters often also form valid GB18030 and
    // would turn into wrong text without an error.
    if (is_utf8(bytes)) return bytes;  // as it stands, not copied
    // undecodable bytes dropped
    std::string out = decode_text(bytes, "GB18030", false);
    std::string clean;
    size_t i = 0;
    unsigned cp = 0;
    while (i < out.size()) {
        const size_t start = i;
        if (!next_utf8(out, i, cp)) break;
        // Replacement characters are left out by copying the bytes of every other character: for
        // A, U+FFFD, B the middle one spans bytes 1 to 3, and AB remains.
        if (cp != 0xFFFD) clean.append(out, start, i - start);
    }
    return clean;
}

std::string MailClient::decode_contents(const std::vector<std::string>& lines)
{
    std::vector<std::string> decoded;
    decoded.reserve(lines.size());
    // Each line is judged by itself, so one GB18030 line does not change how its UTF-8 neighbours
    // are read.
    for (const auto& l : lines) decoded.push_back(decode_content(l));
    return join(decoded, "\n");
}

}  // namespace tavrin
