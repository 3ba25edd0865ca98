/*
 * Runs one mail task. run() puts the work behind the task's proxy; record_download() then loads
 * the download record, lets filter_run() go through the mailbox, trims the record and writes it
 * back. filter_run() gives get_mail_store() a callback that saves the files of one mail and copies
 * them to the archive. A single DownloadList is passed by reference through these steps, so their
 * order matters: the trim needs to know what the scan met.
 */
#include "collectors/mail/filter_mail.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "collectors/mail/mail_kind.h"
#include "net/open_proxy.h"
#include "util/constants.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Reads the download record's JSON: one object whose members are arrays of texts.
class RecordReader : public nlohmann::json::json_sax_t {
public:
    explicit RecordReader(DownloadList& list) : list_(list) {}
    bool whole() const { return done_; }

    // A value that is not a text is stored as an empty one instead of being skipped, so the values
    // after it keep their places: "a", null, "c" becomes "a", "", "c".
    bool null() override { return value(""); }
    bool boolean(bool) override { return value(""); }
    bool number_integer(number_integer_t) override { return value(""); }
    bool number_unsigned(number_unsigned_t) override { return value(""); }
    bool number_float(number_float_t, const string_t&) override { return value(""); }
    bool string(string_t& s) override { return value(s); }
    bool binary(binary_t&) override { return value(""); }
    // Lets in the outermost object only. A nested one finds depth_ at 1 or 2 and returns false,
    // which makes the parser stop.
    bool start_object(std::size_t) override { return depth_++ == 0; }
    bool end_object() override
    {
        done_ = --depth_ == 0;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (depth_ != 1) return false;
        ++depth_;
        // Cleared for each member, so that a short array does not keep texts of the member before
        // it.
        entry_ = {};
        index_ = 0;
        return true;
    }
    bool end_array() override
    {
        --depth_;
        list_.add(key_, entry_);
        return true;
    }
    bool key(string_t& k) override
    {
        key_ = k;
        return depth_ == 1;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        // load_record() catches this and handles it like a parse that returned false.
        throw Error(e.what());
    }

private:
    bool value(const std::string& v)
    {
        if (depth_ != 2) return false;  // a member that is not an array of texts
        // Values beyond the entry's size are counted but not stored.
        if (index_ < entry_.size()) entry_[index_] = v;
        ++index_;
        return true;
    }
    DownloadList& list_;
    std::string key_;
    DownloadList::Entry entry_;
    size_t index_ = 0;
    // 0 outside the object, 1 among its members, 2 inside a member's array; keys are accepted at 1
    // and values at 2.
    int depth_ = 0;
    bool done_ = false;
};

}  // namespace

// The casts turn pointers to Filter members into pointers to FilterMail members, so inherited and
// own fields share one table. retry_pause is not listed and keeps its value from the code.
const FieldTable& FilterMail::field_table()
{
    static const FieldTable t =
        Fields<FilterMail>()
            .text("name", &Filter::name)
            .record("client", static_cast<RecordPtr FilterMail::*>(&Filter::client))
            .records("filter_conditions",
                     static_cast<std::vector<ConditionPtr> FilterMail::*>(&Filter::filter_conditions))
            .text("import_condition_file", &Filter::import_condition_file)
            .integer("start_day", &FilterMail::start_day)
            .boolean("add_date_suffix", &FilterMail::add_date_suffix)
            .text("archive_path", &FilterMail::archive_path)
            .boolean("by_subject", &FilterMail::by_subject)
            .boolean("by_attachment", &FilterMail::by_attachment)
            .text("mail_plug_in_path", &FilterMail::mail_plug_in_path);
    return t;
}

std::pair<bool, std::string> FilterMail::check_settings() const
{
    if (!by_subject && !by_attachment) return {false, "请选择至少选择一个筛选条件[按主题|按附件]！"};
    if (filter_conditions.empty()) return {false, "请配置至少一条任务明细！"};
    return {true, {}};
}

// Null when the task has no client or one of another class; get_mail_store() checks for that.
MailClient* FilterMail::mail_client() const { return dynamic_cast<MailClient*>(client.get()); }

void FilterMail::run(const RunArgs& args)
{
    with_proxy(args.proxy, [&] {
        TLOG_INFO(format("邮箱任务开始: {}", name));
        record_download();
        TLOG_INFO(format("邮箱任务结束: {}", name));
    });
}

// The task's name is the file's name, so a renamed task starts with a new record. The callers
// resolve the path with app_path().
std::string FilterMail::record_file() const { return path_text(fs_path(download_info_path) / fs_path(name + ".txt")); }

DownloadList FilterMail::load_record() const
{
    DownloadList list;
    const fs::path file = app_path(record_file());
    std::error_code ec;
    if (!fs::exists(file, ec)) return list;
    try {
        // read as events: an ordered object of many members would be searched once per member
        RecordReader reader(list);
        // A failed read, a syntax error and a refused structure all leave this false and share the
        // handling below.
        bool parsed = false;
        try {
            parsed = nlohmann::json::sax_parse(sanitize_utf8(read_file(path_text(file))), &reader) && reader.whole();
        } catch (const std::exception&) {}
        if (!parsed) {
            // Members read before the parse stopped are already in the list.
            list = DownloadList();  // nothing of a file that is not a record
            throw Error("下载记录不是有效的JSON对象");
        }
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        // Removed so that the next run starts without a record instead of failing on the same
        // file.
        fs::remove(file, ec);
    }
    list.start_run();
    return list;
}

// Writing by hand keeps the list's own order, on which the walk in trim_record() depends; a plain
// nlohmann::json object would sort its keys.
void FilterMail::write_record(const DownloadList& list) const
{
    // the form of a JSON object indented by 4, written member by member
    auto quoted = [](const std::string& s) {
        // With the replace handler, invalid UTF-8 becomes a replacement character; the default
        // handler would throw and the record would not be written.
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string out;
    if (list.size() == 0) {
        out = "{}";
    } else {
        out = "{";
        bool first = true;
        for (const auto& [key, entry] : list.entries()) {
            out += first ? "\n    " : ",\n    ";
            first = false;
            out += quoted(key) + ": [\n        " + quoted(entry[0]) + ",\n        " + quoted(entry[1]) + ",\n        " +
                   quoted(entry[2]) + "\n    ]";
        }
        out += "\n}";
    }
    fs::create_directories(app_path(download_info_path));
    write_file_atomic(path_text(app_path(record_file())), out, WrittenAs::RunState);
}

// The window is counted back from the present moment, not from midnight, hence the extra day: with
// start_day 0 at 23:00 the cut-off is 23:00 yesterday, which still keeps all of today.
void FilterMail::trim_record(DownloadList& list) const
{
    // entries of mail older than the scan window, from the first on, until one is not; an
    // entry whose key this run met again stays (its mail is still in the window, whatever
    // date it carries) and the walk goes past it
    const std::time_t cut_off = std::time(nullptr) - static_cast<std::time_t>(start_day + 1) * 86400;
    // Positions are collected first and dropped together at the end, so the indexes stay valid
    // during the walk.
    std::vector<size_t> old;
    try {
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& [key, entry] = list.entries()[i];
            if (list.met(key)) continue;
            std::tm tm{};
            const std::string& date = entry[0];
            if (std::sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                            &tm.tm_min, &tm.tm_sec) != 6)
                throw Error(format("下载记录中的日期无法读取：{}", date));
            // std::tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2. The -1
            // below lets mktime work out daylight saving time itself.
            tm.tm_year -= 1900;
            tm.tm_mon -= 1;
            tm.tm_isdst = -1;
            if (std::mktime(&tm) >= cut_off) break;
            old.push_back(i);
        }
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        std::error_code ec;
        fs::remove(app_path(record_file()), ec);
    }
    list.drop(old);
}

void FilterMail::record_download()
{
    std::error_code ec;
    fs::create_directories(app_path(download_info_path), ec);
    DownloadList list = load_record();
    const size_t before = list.size();
    filter_run(list);
    // Compared before the trim: with 10 entries, 2 added and 2 trimmed, the size would be 10 again
    // and the new entries would not be written.
    const bool saved = list.size() != before;
    // trimmed after the run, so that what the run met again is known
    trim_record(list);
    if (saved) write_record(list);
}

void FilterMail::filter_run(DownloadList& download_list)
{
    auto [ok, message] = check_settings();
    if (!ok) {
        TLOG_ERROR(message);
        return;
    }
    MailStoreClass plugin = load_module(mail_plug_in_path);
    get_mail_store([&](std::unique_ptr<MailStore> store) {
        const std::string date = store->date_text("%Y-%m-%d %H:%M:%S");
        const std::string subject = store->mail ? store->mail->subject : std::string();
        TLOG_INFO(format("开始处理邮件，日期: {}, 主题: {}", date, subject));
        try {
            std::unique_ptr<MailStoreInterface> handler;
            // The plug-in's handler gets a bare pointer to the mail, which the store owns; the
            // handler is destroyed first, at the end of the try block.
            if (plugin) handler = plugin(store->index, std::string(), store->mail.get());
            // Without a plug-in, or when it returns no handler, the store saves its own mail.
            MailStoreInterface& saver = handler ? *handler : static_cast<MailStoreInterface&>(*store);
            for (const auto& path :
                 saver.save(filter_conditions, by_subject, by_attachment, add_date_suffix, download_list))
                archive_file(path);
        } catch (const std::exception& e) {
            // Caught per mail, so a mail that fails to save or archive does not end the scan.
            TLOG_DEBUG(make_exception_str(e));
        }
        TLOG_INFO(format("完成处理邮件，日期: {}, 主题: {}", date, subject));
    });
}

void FilterMail::get_mail_store(const std::function<void(std::unique_ptr<MailStore>)>& each)
{
    MailClient* c = mail_client();
    if (!c) {
        TLOG_ERROR("请求邮件失败！");
        return;
    }
    // The first attempt is not a retry: retry_num 5 gives 6 attempts, and 0 or a negative number
    // gives 1.
    const int attempts = std::max(c->retry_num, 0) + 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            // A false result uses up one attempt and goes on to the next without the pause.
            if (!c->connect()) continue;
            if (!c->login()) continue;
            c->get_new_mail(start_day, each);
            c->close();
            // Only a completed scan leaves the loop early; after an exception the next attempt
            // calls get_new_mail() again with the same start_day.
            return;
        } catch (const MailConnectionError& e) {
            TLOG_DEBUG(make_exception_str(e));
            TLOG_INFO("服务器连接中断，休眠两分钟后重试。");
            try {
                c->logout();
            } catch (const std::exception& le) {
                TLOG_DEBUG(make_exception_str(le));
            }
            // the pause only when another attempt follows
            if (attempt < attempts) std::this_thread::sleep_for(retry_pause);
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
            TLOG_ERROR("请求邮件失败！");
            try {
                c->close();
            } catch (const std::exception& ce) {
                TLOG_DEBUG(make_exception_str(ce));
            }
        }
    }
}

// The root folder must already exist; only the dated folder below it is created. A failure to
// create or copy throws and is caught in filter_run() for that mail.
void FilterMail::archive_file(const std::string& path) const
{
    if (archive_path.empty()) {
        TLOG_DEBUG("未设置归档路径");
        return;
    }
    const fs::path root = app_path(archive_path);
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        TLOG_ERROR(format("归档路径不存在：{}", archive_path));
        return;
    }
    // The whole path is searched, not just the file name, so a date in a folder's name can count
    // as well.
    const std::string date = match_date(path);
    if (date.empty()) {
        TLOG_INFO("文件中不包含日期");
        return;
    }
    const fs::path folder = root / date;
    fs::create_directories(folder);
    // A file of the same name already in that dated folder is replaced.
    fs::copy_file(fs_path(path), folder / fs_path(path).filename(), fs::copy_options::overwrite_existing);
}

}  // namespace tavrin
