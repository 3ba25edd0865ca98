// An example mail-store plug-in, as an operator would ship one: it writes every attachment
// of the mail into the first row's folder as "plugin-<name>", whatever the rows say, and
// gives the paths. Build it against src/collectors/mail/mail_store.h (see CMakeLists.txt).
#include <filesystem>
#include <fstream>

#include "collectors/mail/mail_store.h"

namespace {

class PluginMailStore : public tavrin::MailStoreInterface {
public:
    PluginMailStore(long long index, const tavrin::Mail* mail) : index_(index), mail_(mail) {}

    std::vector<std::string> save(const std::vector<tavrin::ConditionPtr>& rows, bool, bool, bool,
                                  tavrin::DownloadList& download_list) override
    {
        std::vector<std::string> written;
        // the rows are the task's ConditionMail rows
        auto row = rows.empty() ? nullptr : std::static_pointer_cast<tavrin::ConditionMail>(rows.front());
        if (!row || !mail_) return written;
        for (const auto& [name, content] : mail_->get_attachment()) {
            const std::string path = row->output_path + "/plugin-" + name;
            std::ofstream(path, std::ios::binary) << content;
            download_list.add("plugin-" + std::to_string(index_) + "-" + name, {"", mail_->subject, path});
            written.push_back(path);
        }
        return written;
    }

private:
    long long index_;
    const tavrin::Mail* mail_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tavrin::MailStoreInterface* tavrin_create_mail_store(
    long long index, const char*, const tavrin::Mail* mail)
{
    return new PluginMailStore(index, mail);
}
