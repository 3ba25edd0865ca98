#pragma once
// The Mail collector: walks a mailbox through the task's client and saves the attachments
// that the condition rows take, once each (the download record), with optional dated
// archive copies.
#include <chrono>
#include <string>
#include <utility>

#include "collectors/mail/mail_client.h"
#include "collectors/mail/mail_plugin.h"
#include "collectors/mail/mail_store.h"
#include "model/filter.h"

namespace tavrin {

class FilterMail : public Filter {
    TAVRIN_RECORD(FilterMail)
public:
    int start_day = 1;  // days before today where the scan starts; 0 is today only
    bool add_date_suffix = false;
    std::string archive_path;
    bool by_subject = true;
    bool by_attachment = true;
    std::string mail_plug_in_path;

    // The pause after a broken connection, before the next attempt.
    std::chrono::milliseconds retry_pause{std::chrono::seconds(120)};

    void run(const RunArgs& args) override;
    // The flag and, when false, the message for the operator.
    std::pair<bool, std::string> check_settings() const;
    bool self_check() override { return check_settings().first; }
    // The run proper, with the download record loaded around it.
    void filter_run(DownloadList& download_list);
    // Hands every new mail's store, over as many connection attempts as the client allows.
    void get_mail_store(const std::function<void(std::unique_ptr<MailStore>)>& each);
    // Copies a saved file into the dated folder of the archive.
    void archive_file(const std::string& path) const;

    // The download record's file.
    std::string record_file() const;
    // Reads the record; an unreadable file is deleted and what was read is kept.
    DownloadList load_record() const;
    // Drops the entries of mail that has left the scan window: those older than the window,
    // from the first on, that this run did not meet again. A date that cannot be read stops
    // the trim and deletes the file.
    void trim_record(DownloadList& list) const;
    void write_record(const DownloadList& list) const;
    // Runs filter_run with the record, and writes the record back when its size changed.
    void record_download();

private:
    MailClient* mail_client() const;
};

}  // namespace tavrin
