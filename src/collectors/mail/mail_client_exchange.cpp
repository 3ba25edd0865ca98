/*
 * Fetches mail from an Exchange mailbox through SOAP calls to Exchange Web Services. connect
 * builds the service, login settles the mailbox address and tests the access, and get_new_mail
 * needs both. The scan goes from FindFolder to FindItem to GetItem, the first two page by page,
 * and hands over each message as soon as it is read. The read functions turn the answers into
 * plain structures and share one check for error responses. A MailConnectionError passes through
 * every step, so that the task can try again.
 */
#include "collectors/mail/mail_client_exchange.h"

#include <QUrl>

#include <chrono>
#include <ctime>

#include "model/crypt.h"
#include "util/exception.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& MailClientExchange::field_table()
{
    static const FieldTable t = Fields<MailClientExchange>().inherit(MailClient::field_table()).build();
    return t;
}

namespace {

// The service compares in UTC, so local midnight at UTC+8 is sent as 16:00:00Z of the day before.
std::string utc_text(std::time_t t)
{
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

std::string local_text(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// Midnight at the start of (today - days_back), and 23:59:59 today, in local time.
std::pair<std::time_t, std::time_t> scan_window(int days_back)
{
    const std::time_t now = std::time(nullptr);
    std::tm start{};
    localtime_r(&now, &start);
    std::tm end = start;
    // The day may fall to zero or below, which mktime carries into the month before: on the 3rd
    // with days_back 5 it is -2, the 28th when that month has 30 days.
    start.tm_mday -= days_back;
    start.tm_hour = start.tm_min = start.tm_sec = 0;
    // Lets mktime find out whether summer time holds on that day; today's flag would move midnight
    // by an hour when the clocks changed in between.
    start.tm_isdst = -1;
    end.tm_hour = 23;
    end.tm_min = 59;
    end.tm_sec = 59;
    end.tm_isdst = -1;
    return {std::mktime(&start), std::mktime(&end)};
}

std::string mailbox_root(const std::string& mailbox)
{
    // Names the root folder of the given mailbox, which need not belong to the user who signs in.
    // The address is escaped because it becomes part of the XML.
    return "<t:DistinguishedFolderId Id=\"root\"><t:Mailbox><t:EmailAddress>" + xml_escape(mailbox) +
           "</t:EmailAddress></t:Mailbox></t:DistinguishedFolderId>";
}

// The response message of an operation's answer; EwsError when it is not a success.
pugi::xml_node response_messages(const pugi::xml_document& doc, const char* operation)
{
    pugi::xml_node body = child_named(child_named(doc, "Envelope"), "Body");
    // The answer's element is named after the operation, so FindItem is looked up as
    // FindItemResponse.
    pugi::xml_node messages =
        child_named(child_named(body, (std::string(operation) + "Response").c_str()), "ResponseMessages");
    if (!messages) throw EwsError(format("EWS应答中没有{}Response", operation));
    for (pugi::xml_node m = messages.first_child(); m; m = m.next_sibling()) {
        // One failed message fails the whole answer, which suits callers that ask for one thing
        // per call. A response of class Warning passes as a success.
        if (std::string(m.attribute("ResponseClass").as_string()) == "Error")
            throw EwsError(format("{}: {} {}", operation, child_named(m, "ResponseCode").text().as_string(),
                                  child_named(m, "MessageText").text().as_string()));
    }
    return messages;
}

// A folder holds mail when it is a plain folder of the mail class (or a class below it).
bool holds_mail(const pugi::xml_node& folder)
{
    if (local_name(folder) != "Folder") return false;  // calendar, contacts, tasks, search folders
    const std::string cls = child_named(folder, "FolderClass").text().as_string();
    // The dot belongs to the prefix: IPF.Note.Custom is accepted, IPF.Notes is not. A folder
    // without a class is left out.
    return cls == "IPF.Note" || cls.rfind("IPF.Note.", 0) == 0;
}

}  // namespace

std::string MailClientExchange::credentials_user() const
{
    const size_t at = user.find('@');
    return at == std::string::npos ? user : user.substr(0, at);
}

std::string MailClientExchange::mailbox_address() const
{
    const size_t slash = user.find('\\');
    return slash == std::string::npos ? user : user.substr(slash + 1);
}

bool MailClientExchange::connect()
{
    // A failed attempt thus leaves no service behind, and login then reports that there is no
    // connection.
    service_.reset();
    try {
        // the address names the server, optionally with its port
        const QUrl url(QStringLiteral("https://") + QString::fromStdString(address));
        // Only a host and an optional port are accepted: "mail" uses port 443 and "mail:8443" its
        // own, while "mail/ews" is refused for its path.
        if (address.empty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty())
            throw Error(format("无效的服务器地址：{}", address));
        service_ = std::make_unique<EwsService>(
            EwsConfiguration{url.host().toStdString(), url.port(443), credentials_user(), Crypt::decrypt(password)});
    } catch (const MailConnectionError&) {
        // Caught ahead of the general handler, which would turn a lost connection into a plain
        // false and so prevent a new attempt.
        throw;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("连接服务器[{}]失败!{}", address, e.what()));
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
    TLOG_INFO(format("连接服务器[{}]成功!", address));
    return true;
}

bool MailClientExchange::login()
{
    if (!service_) {
        TLOG_ERROR("登陆失败,未连接服务器!");
        return false;
    }
    // get_new_mail lists the folders of this mailbox, so it depends on a login before it.
    mailbox_ = mailbox_address();
    try {
        // opening the mailbox's root folder checks the credentials and the access to it
        response_messages(service_->call("<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape>"
                                         "<m:FolderIds>" +
                                         mailbox_root(mailbox_) + "</m:FolderIds></m:GetFolder>"),
                          "GetFolder");
    } catch (const MailConnectionError&) {
        throw;
    } catch (const MailConnectFailure& e) {
        // Reaching the server can still fail at this call. It is logged as a connection failure,
        // not as a refused login, which is why this handler stands before the general one.
        TLOG_ERROR(format("连接服务器[{}]失败!{}", address, e.what()));
        return false;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("用户[{}]登陆失败!{}", user, e.what()));
        return false;
    }
    TLOG_INFO(format("用户[{}]登陆成功!", user));
    return true;
}

void MailClientExchange::close()
{
    TLOG_INFO("退出邮箱连接");
    // service_ stays set after this; the next connect replaces it.
    if (service_) service_->close();
}

void MailClientExchange::get_new_mail(int start_day, const std::function<void(std::unique_ptr<MailStore>)>& each)
{
    if (!service_) throw Error("未连接服务器");
    // A start_day of 0 covers today only, and 1 adds yesterday.
    const auto [start, end] = scan_window(start_day);
    TLOG_INFO(format("扫描在 [{}] - [{}] 的邮件", local_text(start), local_text(end)));

    // every folder below the mailbox's root, page by page
    std::vector<EwsMailFolder> folders;
    // a service that never says it gave the last page is not followed for ever
    const int max_pages = max_pages_per_query();
    int pages = 0;
    auto next_page = [&](const char* operation) {
        // Called only when another page is due. With a limit of 3, two calls pass and the third
        // throws, so at most 3 pages are read. Nothing here catches the error, so it ends the
        // whole scan rather than passing off a partial list as complete.
        if (++pages >= max_pages)
            throw EwsError(format("{}: 超过{}页，停止分页，本次查询不完整", operation, max_pages));
    };
    for (int offset = 0;;) {
        const auto doc = service_->call(
            "<m:FindFolder Traversal=\"Deep\"><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>"
            "<t:FieldURI FieldURI=\"folder:DisplayName\"/><t:FieldURI FieldURI=\"folder:FolderClass\"/>"
            "</t:AdditionalProperties></m:FolderShape><m:IndexedPageFolderView MaxEntriesReturned=\"" +
            std::to_string(page_size) + "\" Offset=\"" + std::to_string(offset) +
            "\" BasePoint=\"Beginning\"/><m:ParentFolderIds>" + mailbox_root(mailbox_) +
            "</m:ParentFolderIds></m:FindFolder>");
        EwsFolderPage page = read_find_folder(doc);
        for (auto& f : page.mail_folders) folders.push_back(std::move(f));
        // An empty page ends the loop even if the answer promises more, as the offset would no
        // longer move.
        if (page.last || page.count == 0) break;
        next_page("FindFolder");
        // Advances by all folders of the page, not just those kept: if 60 of 100 hold mail, the
        // next offset is 100, because the server counts the others too.
        offset += page.count;
    }

    // Built once for all folders. The lower bound is inclusive and the upper one exclusive. The
    // service expects its elements in a fixed order, so this text goes between the page view and
    // the parent folders.
    const std::string restriction =
        "<m:Restriction><t:And><t:IsEqualTo><t:FieldURI FieldURI=\"item:HasAttachments\"/><t:FieldURIOrConstant>"
        "<t:Constant Value=\"true\"/></t:FieldURIOrConstant></t:IsEqualTo><t:IsGreaterThanOrEqualTo>"
        "<t:FieldURI FieldURI=\"item:DateTimeReceived\"/><t:FieldURIOrConstant><t:Constant Value=\"" +
        utc_text(start) +
        "\"/></t:FieldURIOrConstant></t:IsGreaterThanOrEqualTo><t:IsLessThan><t:FieldURI "
        "FieldURI=\"item:DateTimeReceived\"/>"
        "<t:FieldURIOrConstant><t:Constant Value=\"" +
        utc_text(end) +
        "\"/></t:FieldURIOrConstant></t:IsLessThan></t:And></m:Restriction><m:SortOrder><t:FieldOrder "
        "Order=\"Descending\">"
        "<t:FieldURI FieldURI=\"item:DateTimeReceived\"/></t:FieldOrder></m:SortOrder>";
    // Counts over all folders and only for mail handed over, so the numbers run from 1 without
    // gaps.
    long long serial = 0;
    for (const EwsMailFolder& folder : folders) {
        TLOG_INFO(format("扫描信箱 [{}] 在 [{}] - [{}] 的邮件", folder.name, local_text(start), local_text(end)));
        // The page limit holds for each folder's query, not for the whole scan.
        pages = 0;
        for (int offset = 0;;) {
            // Shallow is enough and avoids repeats, since the deep folder listing has already
            // given every subfolder its own entry.
            const auto doc = service_->call(
                "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
                "<m:IndexedPageItemView MaxEntriesReturned=\"" +
                std::to_string(page_size) + "\" Offset=\"" + std::to_string(offset) + "\" BasePoint=\"Beginning\"/>" +
                restriction + "<m:ParentFolderIds><t:FolderId Id=\"" + xml_escape(folder.id) +
                "\"/></m:ParentFolderIds></m:FindItem>");
            const EwsItemPage page = read_find_item(doc);
            for (const std::string& id : page.ids) {
                MailPtr mail;
                try {
                    const auto got = service_->call(
                        "<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:IncludeMimeContent>true"
                        "</t:IncludeMimeContent><t:AdditionalProperties><t:FieldURI FieldURI=\"item:Body\"/>"
                        "</t:AdditionalProperties></m:ItemShape><m:ItemIds><t:ItemId Id=\"" +
                        xml_escape(id) + "\"/></m:ItemIds></m:GetItem>");
                    mail = std::make_shared<Mail>(read_get_item(got));
                } catch (const MailConnectionError&) {
                    throw;
                } catch (const std::exception& e) {
                    // One unreadable item, such as one deleted since the listing, costs only
                    // itself.
                    TLOG_DEBUG(format("读取邮件[{}]失败：{}", id, e.what()));
                    continue;
                }
                // Stands outside the try block, so an exception from the receiver ends the scan
                // instead of being logged as a failed read.
                each(std::make_unique<MailStore>(++serial, std::string(), mail));
            }
            if (page.last || page.ids.empty()) break;
            next_page("FindItem");
            // Full pages of 100 are asked for at offsets 0, 100, 200 and so on; a server that
            // returns fewer per page moves the offset by what it gave.
            offset += static_cast<int>(page.ids.size());
        }
    }
}

EwsFolderPage read_find_folder(const pugi::xml_document& answer)
{
    const pugi::xml_node root =
        child_named(child_named(response_messages(answer, "FindFolder"), "FindFolderResponseMessage"), "RootFolder");
    if (!root) throw EwsError("FindFolder: 应答中没有RootFolder");
    EwsFolderPage page;
    for (pugi::xml_node f = child_named(root, "Folders").first_child(); f; f = f.next_sibling()) {
        if (f.type() != pugi::node_element) continue;
        // Counted before the filter, because the caller's next offset depends on every entry.
        ++page.count;
        if (!holds_mail(f)) continue;
        page.mail_folders.push_back(
            {child_named(f, "FolderId").attribute("Id").as_string(), child_named(f, "DisplayName").text().as_string()});
    }
    // When the attribute is missing, the page counts as the last, which stops the paging.
    page.last = root.attribute("IncludesLastItemInRange").as_bool(true);
    return page;
}

EwsItemPage read_find_item(const pugi::xml_document& answer)
{
    const pugi::xml_node root =
        child_named(child_named(response_messages(answer, "FindItem"), "FindItemResponseMessage"), "RootFolder");
    if (!root) throw EwsError("FindItem: 应答中没有RootFolder");
    EwsItemPage page;
    // Every item element adds an entry, even one without an id, since the caller takes the size of
    // the list as its step to the next page.
    for (pugi::xml_node item = child_named(root, "Items").first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element)
            page.ids.push_back(child_named(item, "ItemId").attribute("Id").as_string());
    page.last = root.attribute("IncludesLastItemInRange").as_bool(true);
    return page;
}

std::string read_get_item(const pugi::xml_document& answer)
{
    // The request names a single item, so the first child is the answer.
    const pugi::xml_node item =
        child_named(child_named(response_messages(answer, "GetItem"), "GetItemResponseMessage"), "Items").first_child();
    const pugi::xml_node mime = child_named(item, "MimeContent");
    // the MIME content's bytes as they stand (8-bit mail included); else the body
    return mime ? QByteArray::fromBase64(QByteArray(mime.text().as_string())).toStdString()
                : std::string(child_named(item, "Body").text().as_string());
}

}  // namespace tavrin
