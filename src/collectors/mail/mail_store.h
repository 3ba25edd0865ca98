#pragma once
// One fetched mail on its way to disk: which attachments a task's rows take, under which
// names they are saved, and the download record that keeps an attachment from being saved
// twice.
//
// A Mail task may replace the store by a plug-in (mail_plugin.h): a shared library built
// against this header, exporting
//
//     extern "C" tavrin::MailStoreInterface* tavrin_create_mail_store(
//         long long index, const char* mail_path, const tavrin::Mail* mail);
//
// which returns a new store (owned by the caller) for the mail. MailStoreInterface and
// DownloadList are defined wholly here, so a plug-in needs no symbol of the program.
#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collectors/mail/condition_mail.h"
#include "collectors/mail/mail_message.h"

namespace tavrin {

// The download record: keys (MD5 of target path and content) to entries (the mail's date,
// its subject, the target path), in insertion order.
class DownloadList {
public:
    using Entry = std::array<std::string, 3>;

    // Whether the key is recorded; asking counts as meeting the key in this run.
    bool contains(const std::string& key)
    {
        met_.insert(key);
        return index_.count(key) != 0;
    }
    void add(const std::string& key, Entry entry)
    {
        met_.insert(key);
        auto it = index_.find(key);
        if (it != index_.end()) {
            entries_[it->second].second = std::move(entry);
            return;
        }
        index_[key] = entries_.size();
        entries_.emplace_back(key, std::move(entry));
    }
    // Whether this run asked for or added the key (not stored).
    bool met(const std::string& key) const { return met_.count(key) != 0; }
    // Forgets what was met and written: a run starts here.
    void start_run()
    {
        met_.clear();
        written_this_run.clear();
    }
    // Removes the entries at the given positions, in ascending order.
    void drop(const std::vector<size_t>& positions)
    {
        if (positions.empty()) return;
        std::vector<std::pair<std::string, Entry>> kept;
        kept.reserve(entries_.size() - std::min(positions.size(), entries_.size()));
        size_t p = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (p < positions.size() && positions[p] == i) {
                ++p;
                continue;
            }
            kept.push_back(std::move(entries_[i]));
        }
        entries_ = std::move(kept);
        rebuild_index();
    }
    size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, Entry>>& entries() const { return entries_; }

    // Within one run (not stored): the time, in seconds since the epoch, of the mail whose
    // attachment was written to a final path (prefix and date suffix applied), so that an
    // older mail's attachment of the same final path does not replace a newer one's.
    std::map<std::string, long long> written_this_run;

private:
    void rebuild_index()
    {
        index_.clear();
        for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    }
    std::vector<std::pair<std::string, Entry>> entries_;
    std::map<std::string, size_t> index_;
    std::set<std::string> met_;
};

class MailStoreInterface {
public:
    virtual ~MailStoreInterface() = default;
    // Saves what the rows take of the mail; gives the full paths of the files written, in
    // the order they were written, and records every attachment written.
    virtual std::vector<std::string> save(const std::vector<ConditionPtr>& rows, bool by_subject, bool by_attachment,
                                          bool add_date_suffix, DownloadList& download_list) = 0;
};

class MailStore : public MailStoreInterface {
public:
    // index: the client's identifier of the mail; mail_path: unused, kept for plug-ins.
    MailStore(long long index_, std::string mail_path_, MailPtr mail_)
        : index(index_), mail_path(std::move(mail_path_)), mail(std::move(mail_))
    {}

    long long index;
    std::string mail_path;
    MailPtr mail;

    std::vector<std::string> save(const std::vector<ConditionPtr>& rows, bool by_subject, bool by_attachment,
                                  bool add_date_suffix, DownloadList& download_list) override;
    // prefix + stem + "[YYYY-MM-DD]" (when the flag is on) + extension.
    std::string union_name(const std::string& prefix, const std::string& file_name, bool add_date_suffix) const;
    // The path, relative as the row gives it, under which a saved attachment that is not an
    // archive ends: its prefixed or dated name when it gets one.
    std::string final_path(const std::string& file_name, const ConditionMail& row, bool add_date_suffix) const;
    // The final path of a saved attachment: moved to its prefixed or dated name when it gets one.
    std::string rename(const std::string& file_name, const ConditionMail& row, bool add_date_suffix) const;
    // The files extracted from a saved archive attachment into the row's folder.
    std::vector<std::string> unzip(const std::string& path, const ConditionMail& row, bool add_date_suffix) const;

    // The mail's date as the record and the names give it; empty without a date.
    std::string date_text(const std::string& pattern) const;
};

// The attachment name with the characters that no file name may hold made underscores.
std::string clean_file_name(const std::string& name);
// The record's key: MD5 of the target path's UTF-8 bytes followed by the content.
std::string download_key(const std::string& target_path, const std::string& content);

}  // namespace tavrin
