#pragma once
// A fetched mail message: its date, its subject and its attachments, parsed with GMime.
// Header values are decoded here (RFC 2047 words, RFC 2231 parameters), so that the
// charset rules of the system (upper-cased names, GB2312 labels over GBK bytes read as
// GB18030, raw 8-bit bytes) apply to every name alike.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// A point in time with the UTC offset it was written in.
struct ZonedTime {
    std::chrono::sys_seconds utc;
    int offset_minutes = 0;

    // The time as the writer's clock showed it, with a strftime-style pattern of %Y, %m, %d,
    // %H, %M and %S.
    std::string format(const std::string& pattern) const;
    bool operator==(const ZonedTime&) const = default;
};

// One attachment: its file name and its content bytes.
using Attachment = std::pair<std::string, std::string>;

class Mail {
public:
    // Parses a message's full text. Error when the parser cannot read it or a Subject charset
    // is unknown; the clients skip such a message.
    explicit Mail(const std::string& bytes);
    virtual ~Mail();
    Mail(const Mail&) = delete;
    Mail& operator=(const Mail&) = delete;

    std::optional<ZonedTime> date;  // from the Date header; the IMAP client may set it later
    std::string subject;

    // The attachments, in the order of the message's parts; a TNEF container gives its inner
    // files instead of itself. Error when a TNEF container does not decode.
    virtual std::vector<Attachment> get_attachment() const;
    // The attachments of parts that are damaged (a part cut off before its multipart's closing
    // boundary, base64 that is not valid): (file name, why). get_attachment() leaves them out.
    virtual std::vector<std::pair<std::string, std::string>> damaged_attachments() const;

    // Decodes a raw header value: RFC 2047 words in their charsets, the rest as it stands.
    static std::string decode_value(const std::string& raw);
    // The INTERNALDATE of one FETCH reply item, or none.
    static std::optional<ZonedTime> internal_date_to_date_time(const std::string& item);

protected:
    Mail() = default;  // for mails of other sources (a test or a client's own wrapper)

private:
    struct Parsed;
    std::shared_ptr<Parsed> parsed_;
};

using MailPtr = std::shared_ptr<Mail>;

// The month names of IMAP dates (INTERNALDATE, SEARCH SINCE), January first.
inline constexpr const char* imap_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads an RFC 5322 date-time; a value without a zone, or with -0000, is UTC.
std::optional<ZonedTime> parse_mail_date(const std::string& text);

// The files inside a TNEF stream (winmail.dat), by long file name. Error when the stream or
// its checksums do not decode.
std::vector<Attachment> tnef_attachments(const std::string& data);

}  // namespace tavrin
