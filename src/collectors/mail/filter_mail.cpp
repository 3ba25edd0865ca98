#include "collectors/mail/filter_mail.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/proxy.h"
#include "util/constants.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

const FieldTable& FilterMail::field_table()
{
    static const FieldTable t = Fields<FilterMail>()
                                    .text("name", &Filter::name)
                                    .record("client", static_cast<RecordPtr FilterMail::*>(&Filter::client))
                                    .records("filter_conditions", static_cast<std::vector<ConditionPtr> FilterMail::*>(
                                                                      &Filter::filter_conditions))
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

MailClient* FilterMail::mail_client() const { return dynamic_cast<MailClient*>(client.get()); }

void FilterMail::run(const RunArgs& args)
{
    with_proxy(args.proxy, [&] {
        TLOG_INFO(format("邮箱任务开始: {}", name));
        record_download();
        TLOG_INFO(format("邮箱任务结束: {}", name));
    });
}

std::string FilterMail::record_file() const
{
    return path_text(fs_path(download_info_path) / fs_path(name + ".txt"));
}

DownloadList FilterMail::load_record() const
{
    DownloadList list;
    const fs::path file = app_path(record_file());
    std::error_code ec;
    if (!fs::exists(file, ec)) return list;
    try {
        const auto json = nlohmann::ordered_json::parse(sanitize_utf8(read_file(path_text(file))));
        if (!json.is_object()) throw Error("下载记录不是JSON对象");
        for (const auto& [key, value] : json.items()) {
            DownloadList::Entry entry;
            for (size_t i = 0; i < 3 && i < value.size(); ++i) entry[i] = value.at(i).get<std::string>();
            list.add(key, entry);
        }
        // entries older than the scan window, from the first on, until one is not
        const std::time_t cut_off = std::time(nullptr) - static_cast<std::time_t>(start_day + 1) * 86400;
        while (list.size() > 0) {
            std::tm tm{};
            const std::string& date = list.entries().front().second[0];
            if (std::sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                            &tm.tm_min, &tm.tm_sec) != 6)
                throw Error(format("下载记录中的日期无法读取：{}", date));
            tm.tm_year -= 1900;
            tm.tm_mon -= 1;
            tm.tm_isdst = -1;
            if (std::mktime(&tm) >= cut_off) break;
            list.pop_front();
        }
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        fs::remove(file, ec);
    }
    return list;
}

void FilterMail::write_record(const DownloadList& list) const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : list.entries()) json[key] = {entry[0], entry[1], entry[2]};
    fs::create_directories(app_path(download_info_path));
    write_file_atomic(path_text(app_path(record_file())),
                      json.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void FilterMail::record_download()
{
    std::error_code ec;
    fs::create_directories(app_path(download_info_path), ec);
    DownloadList list = load_record();
    const size_t before = list.size();
    filter_run(list);
    if (list.size() != before) write_record(list);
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
            if (plugin) handler = plugin(store->index, std::string(), store->mail.get());
            MailStoreInterface& saver = handler ? *handler : static_cast<MailStoreInterface&>(*store);
            for (const auto& path : saver.save(filter_conditions, by_subject, by_attachment, add_date_suffix, download_list))
                archive_file(path);
        } catch (const std::exception& e) {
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
    const int attempts = std::max(c->retry_num, 0) + 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            if (!c->connect()) continue;
            if (!c->login()) continue;
            c->get_new_mail(start_day, each);
            c->close();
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
    const std::string date = match_date(path);
    if (date.empty()) {
        TLOG_INFO("文件中不包含日期");
        return;
    }
    const fs::path folder = root / date;
    fs::create_directories(folder);
    fs::copy_file(fs_path(path), folder / fs_path(path).filename(), fs::copy_options::overwrite_existing);
}

}  // namespace tavrin
