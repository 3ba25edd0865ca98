#pragma once
// The previous generation's task list: its encoding repaired, its entries of the four kinds
// read and validated, and each task's condition file parsed into key/value maps.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::upgrade {

// One condition line: keys in the order first set; a key holds one text or a list of texts.
using ConditionValue = std::variant<std::string, std::vector<std::string>>;
using ConditionMap = std::vector<std::pair<std::string, ConditionValue>>;

struct TaskOrig {
    virtual ~TaskOrig() = default;
    std::string name, type, schemode;
    int interval = 0;
    std::string starttime, endtime, taskfile, xmlfilename;
    std::vector<ConditionMap> configlist;
    std::string read_error;  // why the condition file could not be read; empty when it was
};

struct PBTaskOrig : TaskOrig {
    std::string broker;
};

struct DBTaskOrig : TaskOrig {
    std::string address, user, password, dbtype, s_date_str, e_date_str;
};

struct MailTaskOrig : TaskOrig {
    std::string address, user, password, retry_cnt_str, sub_flag, attach_flag, append_date, s_date_str, e_date_str;
    std::string pop_type, protocol, collect_path, use_prox, prox_ip, prox_port, prox_domain, prox_user, prox_pass,
        nsffile;
};

struct DataMixTaskOrig : TaskOrig {};

using TaskOrigPtr = std::shared_ptr<TaskOrig>;

// The character set to read a file in, from its whole content: UTF-8 when it is valid UTF-8
// (plain ASCII included), else GB18030.
std::string detect_charset(const std::string& path);
std::string charset_of(const std::string& bytes);

// The offset of the first byte that does not begin a valid character, if any.
std::optional<size_t> first_invalid_utf8(std::string_view text);
std::optional<size_t> first_invalid_gb18030(std::string_view bytes);
// For a task list that is valid neither as UTF-8 nor as GB18030: the report naming where each
// reading fails and the one chosen; nothing for a valid list.
std::optional<std::string> list_encoding_fault(const std::string& path);
// Why a value cannot be kept in an XML 1.0 file (a control character, U+FFFE, invalid UTF-8);
// nothing when it can.
std::optional<std::string> xml_fault(std::string_view text);

// A condition file is read only when it is a regular file of at most this many bytes.
inline constexpr size_t max_condition_file = size_t(64) << 20;

// `<path>.bak`, or `<path>.bak.1`, `.2` … when that exists: a backup never replaces another.
std::string unused_backup_name(const std::string& path);

// Rewrites the task list as UTF-8 with a UTF-8 declaration when it is not so already; the
// original is kept first as `<path>.bak`, and the repaired file replaces it whole. Gives a
// failure text, empty on success.
std::string transfer_xml_encoding(const std::string& path);

// The records of the valid entries, in document order. `messages` receives the lines the
// reading prints (an undecryptable password, by field name). Error when the list cannot be
// read or is not well-formed XML.
std::vector<TaskOrigPtr> generate_task_from_xml(const std::string& path, const std::string& file_name,
                                                std::vector<std::string>& messages);

// The condition-line parsers of the four kinds.
std::vector<ConditionMap> parse_task_excute_file(const std::string& text);
std::vector<ConditionMap> parse_mail_task_excute_file(const std::string& text);
std::vector<ConditionMap> parse_pb_excute_file(const std::string& text);
std::vector<ConditionMap> parse_datamix_excute_file(const std::string& text);

}  // namespace tavrin::upgrade
