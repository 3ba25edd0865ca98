/*
 * Turns an older XML task list, and the condition files it names, into typed records for a later
 * conversion. transfer_xml_encoding has to run first, because generate_task_from_xml parses the
 * bytes as UTF-8 whatever the XML declaration says. list_encoding_fault has to run before that
 * rewrite, which puts UTF-8 in place of the bytes it examines. The reader fills one record per
 * taskinfo entry, drops entries that fail the checks for their kind, and only then reads the
 * condition file with the parser for that kind. An unreadable condition file leaves its reason in
 * the record and does not stop the run.
 */
#include "legacy_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "model/crypt.h"
#include "util/codec.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin::upgrade {

namespace fs = std::filesystem;

namespace {

// Line feeds and spaces off both ends.
std::string strip(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \r\n");
    // A blank text has to leave here: npos as the start position would make substr throw. Tabs are
    // not stripped.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \r\n") - b + 1);
}

// The key/value pieces of one line: cut at "#", split at ",", pieces with exactly one "=".
std::vector<std::pair<std::string, std::string>> pieces(const std::string& raw_line)
{
    // Without a "#", find gives npos and substr keeps the whole line.
    std::string line = raw_line.substr(0, raw_line.find('#'));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& piece : split_text(line, ',')) {
        // A value therefore cannot hold "=", "," or "#". From "type=x, filter=a=b # note" only
        // type=x survives, while "type=" is kept with an empty value.
        if (std::count(piece.begin(), piece.end(), '=') != 1) continue;
        const size_t eq = piece.find('=');
        out.emplace_back(strip(piece.substr(0, eq)), strip(piece.substr(eq + 1)));
    }
    return out;
}

// Cuts at line feeds only. The carriage return of a CRLF file stays on the line until strip
// removes it from the last value.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    for (auto& line : split_text(text, '\n')) out.push_back(line);
    return out;
}

// The last value wins but the key keeps its first place: "type=a,output=o,type=b" gives type=b,
// then output=o. The search is linear because the map is a vector that preserves order.
void set_text(ConditionMap& map, const std::string& key, const std::string& value)
{
    for (auto& [k, v] : map)
        if (k == key) {
            v = value;
            return;
        }
    map.emplace_back(key, value);
}

void add_to_list(ConditionMap& map, const std::string& key, const std::string& value)
{
    for (auto& [k, v] : map)
        if (k == key) {
            // std::get throws if the key already holds a single text, so a key must be filled
            // either through here or through set_text, not both.
            std::get<std::vector<std::string>>(v).push_back(value);
            return;
        }
    map.emplace_back(key, std::vector<std::string>{value});
}

bool has_key(const ConditionMap& map, const std::string& key)
{
    return std::any_of(map.begin(), map.end(), [&](const auto& kv) { return kv.first == key; });
}

// Lines whose listed keys give "last value" entries.
std::vector<ConditionMap> last_values(const std::string& text, const std::vector<std::string>& keys)
{
    std::vector<ConditionMap> out;
    for (const auto& line : lines_of(text)) {
        ConditionMap map;
        // Unlisted keys are ignored, and a line with none of the listed ones yields no map. Absent
        // keys stay absent, so whoever reads the map must allow for a missing key.
        for (const auto& [key, value] : pieces(line))
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) set_text(map, key, value);
        if (!map.empty()) out.push_back(std::move(map));
    }
    return out;
}

// Minutes since midnight, matched against the whole text: "9:05" gives 545, while "24:00", "9:60"
// and "9:05:00" give nothing. Two digits at most per part keep stoi in range.
std::optional<int> minutes_of(const std::string& text)
{
    static const std::regex form("([0-9]{1,2}):([0-9]{1,2})");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    const int h = std::stoi(m[1].str()), min = std::stoi(m[2].str());
    if (h > 23 || min > 59) return std::nullopt;
    return h * 60 + min;
}

// At most nine digits always fit an int, so stoi cannot overflow. Other text counts as 0: "+15"
// gives 15, "1.5" and an empty text give 0, which then fails the interval check of a "loop" task.
int whole_number(const std::string& text)
{
    static const std::regex form("[+-]?[0-9]{1,9}");
    return std::regex_match(text, form) ? std::stoi(text) : 0;
}

// The checks shared by the four kinds. schemode must already be lower case, which fill_common sees
// to; an unknown mode is refused.
bool check_public_elements(const TaskOrig& t)
{
    if (t.xmlfilename.empty() || t.name.empty()) return false;
    if (t.schemode == "once") return true;
    if (t.schemode == "loop") {
        const auto start = minutes_of(t.starttime), end = minutes_of(t.endtime);
        // Both times belong to one day and equal times pass. A window over midnight such as 22:00
        // to 02:00 is refused, since 120 is less than 1320.
        return start && end && *end >= *start && t.interval >= 1;
    }
    if (t.schemode == "target") return minutes_of(t.starttime).has_value();
    return false;
}

// A condition file: a regular file of at most max_condition_file bytes, so that a device, a
// pipe or a huge file is refused instead of read without end.
std::string read_condition_file(const std::string& path)
{
    std::error_code ec;
    const auto status = fs::status(fs_path(path), ec);
    if (ec || !fs::exists(status)) return read_file(path);  // says that it cannot be opened
    if (!fs::is_regular_file(status)) throw Error("不是普通文件");
    const auto size = fs::file_size(fs_path(path), ec);
    // The size is checked before reading so that a huge file is not loaded. The shift turns the
    // byte limit back into megabytes for the message, here 64.
    if (!ec && size > max_condition_file) throw Error(format("文件超过{}MB", max_condition_file >> 20));
    std::string bytes = read_file(path);
    // Checked again on the bytes actually read, because the file may have grown since or its size
    // may have been unavailable.
    if (bytes.size() > max_condition_file) throw Error(format("文件超过{}MB", max_condition_file >> 20));
    return bytes;
}

std::string read_text(const std::string& path)
{
    const std::string bytes = read_condition_file(path);
    const std::string charset = charset_of(bytes);
    try {
        // A leading UTF-8 byte order mark is three bytes and is cut off before decoding, so it
        // does not end up in front of the first key.
        return decode_text(bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes, charset, true);
    } catch (const std::exception&) {
        // When the strict reading fails, the bytes are decoded once more as GB18030 with
        // strictness off, so that a few bad bytes do not cost the whole file.
        return decode_text(bytes, "GB18030", false);
    }
}

}  // namespace

// Tries x.bak, x.bak.1, x.bak.2 and so on until a name is free. The name is not reserved, so the
// caller should copy to it at once.
std::string unused_backup_name(const std::string& path)
{
    std::string name = path + ".bak";
    for (int n = 1; fs::exists(fs_path(name)); ++n) name = path + ".bak." + std::to_string(n);
    return name;
}

// Decides by attempting a strict UTF-8 decode and treating an exception as GB18030; the decoded
// text itself is thrown away.
std::string charset_of(const std::string& bytes)
{
    try {
        decode_text(bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes, "UTF-8", true);
        return "UTF-8";
    } catch (const std::exception&) {
        return "GB18030";
    }
}

std::string detect_charset(const std::string& path)
{
    try {
        return charset_of(read_file(path));
    } catch (const std::exception&) {
        // A file that cannot be read also reports GB18030, so this answer does not prove that the
        // file exists.
        return "GB18030";
    }
}

// Returns the offset of the lead byte of the bad sequence, even when a later byte is the wrong one
// or the text ends inside the sequence.
std::optional<size_t> first_invalid_utf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        unsigned min = 0, cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // n is the number of continuation bytes, min the smallest code point that needs this
        // length, and cp starts with the payload bits of the lead byte. C0, C1 and F5 upwards
        // cannot begin valid UTF-8.
        if (c >= 0xC2 && c <= 0xDF) n = 1, min = 0x80, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, min = 0x800, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, min = 0x10000, cp = c & 0x07;
        else return i;
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return i;
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return i;
            // Each continuation byte adds six bits: E4 B8 AD starts at 4, becomes 0x138, then
            // 0x4E2D.
            cp = (cp << 6) | (t & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past U+10FFFF. E0 80 80 decodes to 0,
        // below its min of 0x800; ED A0 80 decodes to the surrogate 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += n + 1;
    }
    return std::nullopt;
}

// Checks the byte structure only: one byte below 0x80, two bytes, or four. The second byte tells
// the last two apart, 0x30 to 0x39 meaning four.
std::optional<size_t> first_invalid_gb18030(std::string_view s)
{
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (!in(c, 0x81, 0xFE) || i + 1 >= s.size()) return i;
        const auto c2 = static_cast<unsigned char>(s[i + 1]);
        if (in(c2, 0x40, 0x7E) || in(c2, 0x80, 0xFE)) {
            i += 2;
            continue;
        }
        // four bytes: the first of the ranges that are assigned (the BMP's and the planes above)
        if (!in(c2, 0x30, 0x39) || i + 3 >= s.size() || !(in(c, 0x81, 0x84) || in(c, 0x90, 0xE3)) ||
            !in(static_cast<unsigned char>(s[i + 2]), 0x81, 0xFE) ||
            !in(static_cast<unsigned char>(s[i + 3]), 0x30, 0x39))
            return i;
        i += 4;
    }
    return std::nullopt;
}

// One valid reading is enough to return nothing, and UTF-8 is tried first. The reported offsets
// count from after a byte order mark. A read failure is thrown to the caller.
std::optional<std::string> list_encoding_fault(const std::string& path)
{
    std::string bytes = read_file(path);
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    const auto utf8 = first_invalid_utf8(bytes);
    if (!utf8) return std::nullopt;
    const auto gb = first_invalid_gb18030(bytes);
    if (!gb) return std::nullopt;
    return format(
        "任务列表既不是有效的UTF-8（偏移{}处起无效），也不是有效的GB18030（偏移{}处起无效），已按GB18030读取，"
        "无效字节以替换字符代替",
        *utf8, *gb);
}

std::optional<std::string> xml_fault(std::string_view text)
{
    // Comes first so that the byte tests below work on whole characters; EF BF then always starts
    // a complete three-byte sequence.
    if (first_invalid_utf8(text)) return "含有无效的UTF-8字节";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            static const char hex[] = "0123456789ABCDEF";
            return std::string("含有XML不能保存的控制字符(0x") + hex[c >> 4] + hex[c & 15] + ")";
        }
        // U+FFFE and U+FFFF
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
            return "含有XML不能保存的字符(U+FFFE/U+FFFF)";
    }
    return std::nullopt;
}

std::string transfer_xml_encoding(const std::string& path)
{
    try {
        const std::string bytes = read_file(path);
        // An empty file is left alone and counts as success; the parser deals with it later.
        if (bytes.empty()) return {};
        const std::string charset = detect_charset(path);
        // This reader also applies the condition file limits, so a list over max_condition_file is
        // not rewritten and the reason is returned as text.
        std::string text = read_text(path);
        // the declaration of a Chinese code page, however written, now says UTF-8
        static const std::regex declaration(R"((<\?xml[^>]*encoding\s*=\s*)(["'])(gbk|gb2312|gb18030|cp936)\2)",
                                            std::regex::icase);
        // Only the name between the quotes changes, and the original quote character is kept:
        // encoding='GB2312' becomes encoding='utf-8'.
        text = std::regex_replace(text, declaration, "$1$2utf-8$2");
        // A valid UTF-8 list is still rewritten if it had a byte order mark or declared a Chinese
        // code page, since either makes the text differ from the bytes.
        if (text == bytes) return {};  // UTF-8 already, nothing to repair
        // the original is kept before anything is written
        fs::copy_file(fs_path(path), fs_path(unused_backup_name(path)));
        // Reached only after the backup copy succeeded; a failed copy throws and leaves the list
        // as it was.
        write_file_atomic(path, text);
        (void)charset;
        return {};
    } catch (const std::exception& e) {
        return make_exception_str(e);
    }
}

// "param=a,param=b,sqlfile=q.sql" gives param as the list a, b, then sqlfile=q.sql, then output,
// outputpath and sepdate as empty texts.
std::vector<ConditionMap> parse_task_excute_file(const std::string& text)
{
    std::vector<ConditionMap> out;
    for (const auto& line : lines_of(text)) {
        ConditionMap map;
        bool any = false;
        std::vector<std::string> params;
        std::map<std::string, std::string> single;
        for (const auto& [key, value] : pieces(line)) {
            if (key == "param") {
                params.push_back(value);
                // Set even for an empty value, so a line holding just "sqlfile=" still yields a
                // map.
                any = true;
            } else if (key == "sqlfile" || key == "output" || key == "outputpath" || key == "sepdate") {
                single[key] = value;
                any = true;
            }
        }
        if (!any) continue;
        if (!params.empty()) map.emplace_back("param", params);
        // single[key] creates an empty text for a key the line lacked, so these four keys are
        // present in a fixed order.
        for (const char* key : {"sqlfile", "output", "outputpath", "sepdate"}) map.emplace_back(key, single[key]);
        out.push_back(std::move(map));
    }
    return out;
}

std::vector<ConditionMap> parse_mail_task_excute_file(const std::string& text)
{
    std::vector<ConditionMap> out;
    for (const auto& line : lines_of(text)) {
        ConditionMap map;
        std::map<std::string, std::string> single;
        for (const auto& [key, value] : pieces(line)) {
            // An empty value counts as not given, so "keyword=" alone does not satisfy the keyword
            // test below.
            if (value.empty()) continue;
            if (key == "keyword" || key == "notkeyword") add_to_list(map, key, value);
            else if (key == "outputpath" || key == "prefix" || key == "uncompress_pwd") single[key] = value;
        }
        // A line needs at least one keyword; one with only notkeyword or outputpath is dropped.
        if (!has_key(map, "keyword")) continue;
        for (const char* key : {"outputpath", "prefix", "uncompress_pwd"}) map.emplace_back(key, single[key]);
        out.push_back(std::move(map));
    }
    return out;
}

std::vector<ConditionMap> parse_pb_excute_file(const std::string& text)
{
    return last_values(text,
                       {"type", "inputpath", "output", "outputpath", "filter", "startdate", "enddate", "fn_keyword"});
}

std::vector<ConditionMap> parse_datamix_excute_file(const std::string& text)
{
    return last_values(text, {"origfilepath", "origfilename", "newfilepath", "newfilename", "dellinekeyword"});
}

std::vector<TaskOrigPtr> generate_task_from_xml(const std::string& path, const std::string& file_name,
                                                std::vector<std::string>& messages)
{
    pugi::xml_document doc;
    const std::string content = read_file(path);
    // With the encoding fixed, pugixml does not consult the declaration. The list must therefore
    // be UTF-8 by now.
    const auto parsed = doc.load_buffer(content.data(), content.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) throw Error(std::string("任务列表不是正确的XML：") + parsed.description());

    std::vector<TaskOrigPtr> out;
    // Finds taskinfo at any depth. Absent children and attributes read as empty text in pugixml,
    // so the checks below also cover missing settings.
    for (const auto& found : doc.select_nodes("//taskinfo")) {
        const pugi::xml_node info = found.node();
        const std::string type = to_lower(info.attribute("type").value());
        const pugi::xml_node schedule = info.child("shedule");
        const pugi::xml_node taskfile = info.child("taskfile");
        // Must run before check_public_elements and conditions, which depend on the mode, times
        // and taskfile set here.
        auto fill_common = [&](TaskOrig& t) {
            t.name = info.attribute("name").value();
            t.type = type;
            t.schemode = to_lower(schedule.attribute("mode").value());
            t.starttime = schedule.attribute("starttime").value();
            t.endtime = schedule.attribute("endtime").value();
            t.interval = whole_number(schedule.attribute("interval").value());
            t.taskfile = taskfile.attribute("filename").value();
            t.xmlfilename = file_name;
        };
        // a condition file that cannot be read leaves the entry to fail at its conversion
        auto conditions = [&](TaskOrig& t, std::vector<ConditionMap> (*parse)(const std::string&)) {
            try {
                return parse(read_text(t.taskfile));
            } catch (const std::exception& e) {
                t.read_error = "任务配置文件无法读取：" + t.taskfile + "，" + e.what();
                return std::vector<ConditionMap>{};
            }
        };
        // a protected text of the wrong length reads as empty (Crypt says why) and then fails
        // validation; one that does not decrypt is refused
        auto decrypt = [](const std::string& protected_form) -> std::optional<std::string> {
            if (protected_form.size() % 32) {
                Crypt::try_decrypt(protected_form);
                return std::string();
            }
            return Crypt::try_decrypt(protected_form);
        };
        if (type == "pb") {
            auto t = std::make_shared<PBTaskOrig>();
            fill_common(*t);
            t->broker = info.child("pbconfig").attribute("broker").value();
            const std::string b = to_lower(t->broker);
            // The broker is compared in lower case but stored as written. Entries failing such
            // checks are skipped without a message.
            if (!check_public_elements(*t) || (b != "hs" && b != "xt" && b != "jz")) continue;
            t->configlist = conditions(*t, parse_pb_excute_file);
            out.push_back(t);
        } else if (type == "db") {
            auto t = std::make_shared<DBTaskOrig>();
            fill_common(*t);
            const pugi::xml_node c = info.child("dbconfig");
            t->dbtype = to_lower(c.attribute("dbtype").value());
            t->address = c.attribute("address").value();
            t->user = c.attribute("user").value();
            t->s_date_str = c.attribute("startdate").value();
            t->e_date_str = c.attribute("enddate").value();
            const auto password = decrypt(c.attribute("password").value());
            // Tested before validation, so an undecryptable password is reported even for an entry
            // that the checks below would drop. The message names the field, not its content.
            if (!password) {
                messages.push_back(
                    format("任务{}用户{}密码无效，请重新配置密码。{}", t->name, t->user, "password无法解密"));
                continue;
            }
            t->password = *password;
            if (!check_public_elements(*t)) continue;
            if (t->dbtype != "oracle" && t->dbtype != "mssql" && t->dbtype != "mysql") continue;
            if (t->address.empty() || t->user.empty() || t->password.empty()) continue;
            t->configlist = conditions(*t, parse_task_excute_file);
            out.push_back(t);
        } else if (type == "mail") {
            auto t = std::make_shared<MailTaskOrig>();
            fill_common(*t);
            const pugi::xml_node c = info.child("mailconfig");
            t->pop_type = c.attribute("poptype").value();
            t->address = c.attribute("address").value();
            t->user = c.attribute("user").value();
            t->retry_cnt_str = c.attribute("retry_cnt").value();
            t->s_date_str = c.attribute("startdate").value();
            t->e_date_str = c.attribute("enddate").value();
            t->sub_flag = c.attribute("sub_flag").value();
            t->attach_flag = c.attribute("attach_flag").value();
            t->append_date = c.attribute("append_date").value();
            t->protocol = c.attribute("protocol").value();
            // Defaults are filled in before validation, so an entry without a protocol is checked
            // as pop3.
            if (t->protocol.empty()) t->protocol = "pop3";
            t->collect_path = strip(c.attribute("collect_path").value());
            t->use_prox = c.attribute("use_prox").value();
            if (t->use_prox.empty()) t->use_prox = "0";
            t->prox_ip = strip(c.attribute("prox_ip").value());
            t->prox_port = strip(c.attribute("prox_port").value());
            t->prox_domain = strip(c.attribute("prox_domain").value());
            t->prox_user = strip(c.attribute("prox_user").value());
            t->nsffile = c.attribute("nsffile").value();
            const auto password = decrypt(c.attribute("password").value());
            if (!password) {
                messages.push_back(
                    format("任务{}用户{}密码无效，请重新配置密码。{}", t->name, t->user, "password无法解密"));
                continue;
            }
            t->password = *password;
            const auto proxy_password = decrypt(c.attribute("prox_pass").value());
            if (!proxy_password) {
                messages.push_back(
                    format("任务{}用户{}密码无效，请重新配置密码。{}", t->name, t->user, "prox_pass无法解密"));
                continue;
            }
            t->prox_pass = *proxy_password;
            if (!check_public_elements(*t)) continue;
            // Dropped only when both flags are exactly "0"; a missing flag is empty text and
            // passes.
            if (t->sub_flag == "0" && t->attach_flag == "0") continue;
            if (t->pop_type != "0" && t->pop_type != "1") continue;
            // A lotus entry is exempt from the address, user, password and retry checks. The
            // protocol is compared as written, so "POP3" is refused.
            if (t->protocol != "lotus") {
                if (t->address.empty() || t->user.empty() || t->password.empty()) continue;
                static const std::vector<std::string> retries = {"0", "1", "5", "10", "unlimited"};
                if (std::find(retries.begin(), retries.end(), t->retry_cnt_str) == retries.end()) continue;
                if (t->protocol != "pop3" && t->protocol != "imap" && t->protocol != "exchange") continue;
            }
            t->configlist = conditions(*t, parse_mail_task_excute_file);
            out.push_back(t);
        } else if (type == "datamix") {
            auto t = std::make_shared<DataMixTaskOrig>();
            fill_common(*t);
            // This kind has no checks beyond the shared ones.
            if (!check_public_elements(*t)) continue;
            t->configlist = conditions(*t, parse_datamix_excute_file);
            out.push_back(t);
        }
    }
    return out;
}

}  // namespace tavrin::upgrade
