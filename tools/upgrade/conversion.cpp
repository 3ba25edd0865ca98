/*
 * Turns one legacy task record into a Task of the current model. convert_task refuses records that
 * could not be read or stored, fills the common fields and the timer, then lets the record's
 * dynamic type choose the convert function that fills the filter, with one condition row for each
 * configlist entry. Problems are reported in two ways: a message appended to out lets the
 * conversion go on, while a thrown Error ends it without a Task. Passwords pass through protect
 * before they are stored, and most row fields go through put.
 */
#include "conversion.h"

#include <optional>
#include <utility>
#include <variant>

#include "collectors/data_mask/data_mask.h"
#include "collectors/data_mask/data_mask_kind.h"
#include "collectors/db/db_client.h"
#include "collectors/db/db_kind.h"
#include "collectors/db/filter_db.h"
#include "collectors/mail/condition_mail.h"
#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client_exchange.h"
#include "collectors/mail/mail_client_imap.h"
#include "collectors/mail/mail_client_lotus.h"
#include "collectors/mail/mail_client_pop3.h"
#include "collectors/mail/mail_kind.h"
#include "collectors/pb/condition_pb.h"
#include "collectors/pb/filter_pb.h"
#include "collectors/pb/pb_kind.h"
#include "collectors/pb/pb_transfer_hs.h"
#include "collectors/pb/pb_transfer_jz.h"
#include "collectors/pb/pb_transfer_xt.h"
#include "model/crypt.h"
#include "model/task_timer.h"
#include "platform/uuid.h"
#include "util/exception.h"
#include "util/text.h"

namespace tavrin::upgrade {

namespace {

// A list becomes one string with ";" between its items, so {"a", "b"} reads as "a;b".
std::string text_of(const ConditionValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return join(std::get<std::vector<std::string>>(v), ";");
}

// Stops at the first entry with this key. A missing key and an empty value both give an empty
// string, and put then leaves the field as it was.
std::string get(const ConditionMap& map, const std::string& key)
{
    for (const auto& [k, v] : map)
        if (k == key) return text_of(v);
    return {};
}

// A field set from a legacy value through the record's own reading; an empty value that the
// row requires stays empty (the main program reports it when it loads the file).
void put(Record& record, const std::string& field, const std::string& value)
{
    if (value.empty()) return;
    record.set(field, Value(value));
}

// The stored form of a password; the failure names the field, never the value.
std::string protect(const std::string& clear, const std::string& field)
{
    try {
        return Crypt::encrypt(clear);
    } catch (const std::exception&) {
        // Callers pass the legacy field name, such as uncompress_pwd, so the message points at the
        // entry in the old configuration. The text of the caught exception is dropped because it
        // might quote the value.
        throw Error(field + "含有无法保存的字符");
    }
}

// An unknown broker or file type only adds a message. The client or file_type then keeps the value
// it had, and the rows are still converted and added.
void convert_pb(const PBTaskOrig& orig, FilterPB& filter, std::vector<std::string>& out)
{
    if (orig.broker == "HS") filter.client = std::make_shared<PBTransferHS>();
    else if (orig.broker == "XT") filter.client = std::make_shared<PBTransferXT>();
    else if (orig.broker == "JZ") filter.client = std::make_shared<PBTransferJZ>();
    else out.push_back(format("Broker type {} not recognize.", orig.broker));
    for (const auto& map : orig.configlist) {
        auto row = std::make_shared<ConditionPB>();
        // The comparison is exact, case included. An entry without a type gives an empty string
        // here and so ends in the "not recognize" message.
        const std::string type = get(map, "type");
        if (type == "Trealdeal") row->file_type = 0;
        else if (type == "tentrusts") row->file_type = 1;
        else if (type == "cc") row->file_type = 2;
        else out.push_back(format("file type {} not recognize.", type));
        put(*row, "field_filter", get(map, "filter"));
        put(*row, "input_path", get(map, "inputpath"));
        put(*row, "output_file", get(map, "output"));
        put(*row, "output_path", get(map, "outputpath"));
        filter.filter_conditions.push_back(row);
    }
}

// A dbtype other than "oracle" or "mssql", an empty one included, becomes a MySQL client without a
// message, so out gets entries only for too many parameters.
void convert_db(const DBTaskOrig& orig, FilterDB& filter, std::vector<std::string>& out)
{
    DBClientPtr client;
    if (orig.dbtype == "oracle") client = std::make_shared<DBClientOracle>();
    else if (orig.dbtype == "mssql") client = std::make_shared<DBClientSQLServer>();
    else client = std::make_shared<DBClientMySQL>();
    client->address = orig.address;
    client->user = orig.user;
    client->password = protect(orig.password, "password");
    filter.client = client;
    for (const auto& map : orig.configlist) {
        auto row = std::make_shared<ConditionDB>();
        put(*row, "sql_file", get(map, "sqlfile"));
        put(*row, "output_file", get(map, "output"));
        put(*row, "output_path", get(map, "outputpath"));
        std::vector<std::string> params;
        // Reads the variant directly instead of through get, which would join the list into one
        // string. The value must be a list: std::get throws std::bad_variant_access on a plain
        // string.
        for (const auto& [k, v] : map)
            if (k == "param") params = std::get<std::vector<std::string>>(v);
        // With five or more parameters none is stored, rather than the first four; the row is
        // still added, with its parameter fields untouched.
        if (params.size() > 4) {
            out.push_back("此版本db任务不支持超过4个参数");
        } else {
            // Maps position to field, so the first parameter lands in param1. The size check above
            // keeps i below 4. With two parameters, param3 and param4 keep their defaults.
            // Assigning directly instead of through put also stores an empty parameter in its own
            // slot.
            std::string* slots[] = {&row->param1, &row->param2, &row->param3, &row->param4};
            for (size_t i = 0; i < params.size(); ++i) *slots[i] = params[i];
        }
        filter.filter_conditions.push_back(row);
    }
}

// Takes the Task as well as the filter because the proxy settings belong to the task. A protocol
// that is not imap, exchange or lotus is treated as POP3 without a message.
void convert_mail(const MailTaskOrig& orig, Task& task, FilterMail& filter)
{
    std::shared_ptr<MailClient> client;
    if (orig.protocol == "imap") client = std::make_shared<MailClientIMAP>();
    else if (orig.protocol == "exchange") client = std::make_shared<MailClientExchange>();
    else if (orig.protocol == "lotus") client = std::make_shared<MailClientLotus>();
    else client = std::make_shared<MailClientPOP3>();
    // Must stay in step with the class chosen above: 0 for POP3, 1 for IMAP, 2 for Exchange, 3 for
    // Lotus. A new protocol needs a branch in both places.
    client->proto_type = orig.protocol == "imap"       ? 1
                         : orig.protocol == "exchange" ? 2
                         : orig.protocol == "lotus"    ? 3
                                                       : 0;
    client->use_ssl = orig.pop_type == "1";
    client->retry_num = 0;
    // A Lotus client is given a database file name instead of a server login. Its address, user
    // and password are not copied, so a password that cannot be encrypted does not stop a Lotus
    // record.
    if (auto* lotus = dynamic_cast<MailClientLotus*>(client.get())) {
        lotus->file_name = orig.nsffile;
    } else {
        client->address = orig.address;
        client->user = orig.user;
        client->password = protect(orig.password, "password");
    }
    filter.client = client;
    // Only the exact text "1" turns the proxy on. Otherwise the proxy fields are not looked at,
    // and a bad port in them does no harm.
    if (orig.use_prox == "1") {
        task.use_proxy = true;
        auto proxy = std::make_shared<Proxy>();
        proxy->address = orig.prox_ip;
        // std::stoi throws on text that does not start with a number and on one too large for int;
        // both become an Error that quotes the text. An empty port is stored as 0.
        try {
            proxy->port = orig.prox_port.empty() ? 0 : std::stoi(orig.prox_port);
        } catch (const std::exception&) {
            throw Error("prox_port不是端口号：" + orig.prox_port);
        }
        proxy->user = orig.prox_user;
        // An empty proxy password stays empty instead of being encrypted, unlike the account
        // password above, which goes through protect even when empty.
        proxy->password = orig.prox_pass.empty() ? std::string() : protect(orig.prox_pass, "prox_pass");
        task.proxy = proxy;
    }
    for (const auto& map : orig.configlist) {
        auto row = std::make_shared<ConditionMail>();
        put(*row, "keyword", get(map, "keyword"));
        put(*row, "dismiss_word", get(map, "notkeyword"));
        put(*row, "prefix", get(map, "prefix"));
        const std::string unzip = get(map, "uncompress_pwd");
        // Encrypted first and then assigned directly. The check for empty keeps an entry without a
        // password from getting an encrypted empty string.
        if (!unzip.empty()) row->unzip_password = protect(unzip, "uncompress_pwd");
        put(*row, "output_path", get(map, "outputpath"));
        filter.filter_conditions.push_back(row);
    }
}

// Only renames keys: the orig* pair becomes the input, the new* pair the output, and
// dellinekeyword the sensitive word. There is no choice to make that could fail, so it takes no
// out list.
void convert_data_mask(const DataMixTaskOrig& orig, FilterDataMask& filter)
{
    for (const auto& map : orig.configlist) {
        auto row = std::make_shared<ConditionDataMask>();
        put(*row, "input_path", get(map, "origfilepath"));
        put(*row, "input_file", get(map, "origfilename"));
        put(*row, "output_path", get(map, "newfilepath"));
        put(*row, "output_file", get(map, "newfilename"));
        put(*row, "sensitive_word", get(map, "dellinekeyword"));
        filter.filter_conditions.push_back(row);
    }
}

}  // namespace

namespace {

// The first field of the record whose value an XML 1.0 file cannot carry: (field, why).
std::optional<std::pair<std::string, std::string>> first_xml_fault(const TaskOrig& t)
{
    // Pairs each legacy field name with a pointer into the record, so nothing is copied and t must
    // outlive the list. The order decides which fault is reported when there are several. A text
    // field added to a record type has to be listed here too, or its value goes unchecked.
    std::vector<std::pair<const char*, const std::string*>> fields = {
        {"name", &t.name}, {"starttime", &t.starttime}, {"endtime", &t.endtime}, {"taskfile", &t.taskfile}};
    if (const auto* pb = dynamic_cast<const PBTaskOrig*>(&t)) fields.push_back({"broker", &pb->broker});
    if (const auto* db = dynamic_cast<const DBTaskOrig*>(&t))
        fields.insert(fields.end(), {{"address", &db->address},
                                     {"user", &db->user},
                                     {"password", &db->password},
                                     {"dbtype", &db->dbtype},
                                     {"s_date", &db->s_date_str},
                                     {"e_date", &db->e_date_str}});
    if (const auto* m = dynamic_cast<const MailTaskOrig*>(&t))
        fields.insert(fields.end(), {{"address", &m->address},
                                     {"user", &m->user},
                                     {"password", &m->password},
                                     {"retry_cnt", &m->retry_cnt_str},
                                     {"sub_flag", &m->sub_flag},
                                     {"attach_flag", &m->attach_flag},
                                     {"append_date", &m->append_date},
                                     {"s_date", &m->s_date_str},
                                     {"e_date", &m->e_date_str},
                                     {"poptype", &m->pop_type},
                                     {"protocol", &m->protocol},
                                     {"collect_path", &m->collect_path},
                                     {"use_prox", &m->use_prox},
                                     {"prox_ip", &m->prox_ip},
                                     {"prox_port", &m->prox_port},
                                     {"prox_domain", &m->prox_domain},
                                     {"prox_user", &m->prox_user},
                                     {"prox_pass", &m->prox_pass},
                                     {"nsffile", &m->nsffile}});
    for (const auto& [field, value] : fields)
        if (auto why = xml_fault(*value)) return std::pair{std::string(field), *why};
    // Condition values come after the record's own fields. A fault is reported under the entry's
    // key; for a list, each item is checked but the message does not tell which one failed.
    for (const auto& map : t.configlist)
        for (const auto& [key, value] : map) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                if (auto why = xml_fault(*text)) return std::pair{key, *why};
            } else {
                for (const auto& item : std::get<std::vector<std::string>>(value))
                    if (auto why = xml_fault(item)) return std::pair{key, *why};
            }
        }
    return std::nullopt;
}

}  // namespace

TaskPtr convert_task(const TaskOrig& orig, std::vector<std::string>& out)
{
    // A failure noted while the record was being read is raised here, before its other fields are
    // used.
    if (!orig.read_error.empty()) throw Error(orig.read_error);
    // task.xml is XML 1.0: a value it cannot hold would make the whole file unreadable
    if (const auto fault = first_xml_fault(orig)) throw Error(format("字段[{}]{}", fault->first, fault->second));
    auto task = std::make_shared<Task>();
    // Made anew on each call, so converting the same record twice gives two tasks with different
    // ids.
    task->uuid = platform::new_time_uuid();
    task->name = orig.name;
    task->timer_param = std::make_shared<TimerParam>();
    // Anything other than "once" or "target", an empty schemode included, becomes a repeated task.
    task->timer_param->repeated_pattern = orig.schemode == "once"     ? RepeatedPatternOnce
                                          : orig.schemode == "target" ? RepeatedPatternTimer
                                                                      : RepeatedPatternRepeated;
    task->timer_param->start_time = orig.starttime;
    task->timer_param->end_time = orig.endtime;
    task->timer_param->interval = orig.interval;
    // The branch follows the class of the record, not orig.type, which serves only for the error
    // text at the end. Each branch sets the task type together with the matching filter class, and
    // the two must agree.
    if (const auto* pb = dynamic_cast<const PBTaskOrig*>(&orig)) {
        task->type = TaskTypePB;
        auto filter = std::make_shared<FilterPB>();
        convert_pb(*pb, *filter, out);
        task->filter = filter;
    } else if (const auto* db = dynamic_cast<const DBTaskOrig*>(&orig)) {
        task->type = TaskTypeDB;
        auto filter = std::make_shared<FilterDB>();
        convert_db(*db, *filter, out);
        task->filter = filter;
    } else if (const auto* mail = dynamic_cast<const MailTaskOrig*>(&orig)) {
        task->type = TaskTypeMail;
        auto filter = std::make_shared<FilterMail>();
        // Also receives the task, on which it may set use_proxy and proxy.
        convert_mail(*mail, *task, *filter);
        task->filter = filter;
    } else if (const auto* mix = dynamic_cast<const DataMixTaskOrig*>(&orig)) {
        task->type = TaskTypeDataMask;
        auto filter = std::make_shared<FilterDataMask>();
        convert_data_mask(*mix, *filter);
        task->filter = filter;
    } else {
        throw Error("未知的任务类型：" + orig.type);
    }
    // Has to follow the branches, since they create the filter. It cannot be null here, because
    // the last branch throws.
    task->filter->name = orig.name;
    return task;
}

}  // namespace tavrin::upgrade
