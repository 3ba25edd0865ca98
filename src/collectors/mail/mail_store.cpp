/*
 * Saves the wanted attachments of a mail into the folders of the conditions they match. save()
 * filters by extension, finds the condition, and uses the download list to skip content already
 * handled or older than a file this run has written. A file is first written under its cleaned
 * name; then an archive is unpacked through a scratch folder, and anything else is renamed with
 * the condition's prefix and the date. The list is updated only once the file is in place, so an
 * attachment that could not be written stays open for a later run.
 */
#include "collectors/mail/mail_store.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "collectors/mail/archive_extract.h"
#include "collectors/mail/mail_kind.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Compares plain suffixes, so the name must already be in lower case and each extension must
// include its dot. "a.xlsx" matches ".xlsx" but not ".xls", because its last four characters are
// "xlsx".
bool has_extension(const std::string& lower_name, const std::vector<std::string>& exts)
{
    for (const auto& e : exts)
        if (lower_name.size() >= e.size() && lower_name.compare(lower_name.size() - e.size(), e.size(), e) == 0)
            return true;
    return false;
}

const std::vector<std::string>& supported_extensions()
{
    static const std::vector<std::string> exts(support_ext.begin(), support_ext.end());
    return exts;
}

// A folder of its own below the system's temporary folder, removed with the object.
struct ScratchFolder {
    // Set only once the folder has been created, so the destructor removes a folder this object
    // made.
    fs::path path;
    ScratchFolder()
    {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            fs::path p = fs::temp_directory_path() / ("tavrin-unzip-" + std::to_string(rd()));
            // create_directory returns false when the folder already exists, so a name in use is
            // never shared: the loop draws another number. Other failures throw.
            if (fs::create_directory(p)) {
                path = p;
                return;
            }
        }
        throw Error("无法创建临时文件夹");
    }
    ~ScratchFolder()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A member name of an archive written without the Unicode flag arrives as code page 437;
// its bytes are the sender's GB18030.
std::string repair_member_name(const std::string& name)
{
    // Encoding back to code page 437 recovers the original bytes, which are then read as GB18030.
    // A name with characters outside that code page, as a true Unicode name may have, fails the
    // first step and is kept. ASCII names come out the same.
    try {
        return decode_text(encode_text(name, "IBM437", true), "GB18030", true);
    } catch (const std::exception& e) {
        TLOG_DEBUG(format("{} {}", make_exception_str(e), name));
        return name;
    }
}

}  // namespace

std::string clean_file_name(const std::string& name)
{
    std::string out = name;
    // strchr also finds the terminating NUL, hence the extra test. Bytes of multi-byte UTF-8
    // characters are 0x80 or above and never match, so "a/b:c.xls" becomes "a_b_c.xls" and other
    // scripts stay whole.
    for (char& c : out)
        if (std::strchr("\\/:*?\"<>|\n\r", c) && c != '\0') c = '_';
    return out;
}

// The MD5 of path and content as 32 hex digits. The same bytes for another folder, or new bytes
// under the same name, count as a new file. Changing how this is built would make recorded keys
// stop matching.
std::string download_key(const std::string& target_path, const std::string& content)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, target_path.data(), target_path.size());
    EVP_DigestUpdate(ctx, content.data(), content.size());
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Gives an empty text when there is no mail or the mail has no date.
std::string MailStore::date_text(const std::string& pattern) const
{
    return mail && mail->date ? mail->date->format(pattern) : std::string();
}

// The suffix goes before the last dot: prefix "x_" and "list.v2.xlsx" give "x_list.v2", the date
// in brackets, then ".xlsx". A name without a dot gets the date at its end.
std::string MailStore::union_name(const std::string& prefix, const std::string& file_name, bool add_date_suffix) const
{
    const size_t dot = file_name.rfind('.');
    const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : file_name.substr(dot);
    const std::string suffix = add_date_suffix ? "[" + date_text("%Y-%m-%d") + "]" : std::string();
    return prefix + stem + suffix + ext;
}

// Works out the path without touching the disk. save() uses it before writing and rename()
// afterwards, so both must get it from here to agree on the name.
std::string MailStore::final_path(const std::string& file_name, const ConditionMail& row, bool add_date_suffix) const
{
    const std::string name =
        row.prefix.empty() && !add_date_suffix ? file_name : union_name(row.prefix, file_name, add_date_suffix);
    return path_text(fs_path(row.output_path) / fs_path(name));
}

std::string MailStore::rename(const std::string& file_name, const ConditionMail& row, bool add_date_suffix) const
{
    const fs::path source = app_path(row.output_path) / fs_path(file_name);
    // Has to come before the removal below: without prefix and suffix the target is the source
    // itself, and removing it would delete the file just saved.
    if (row.prefix.empty() && !add_date_suffix) return path_text(source);
    const fs::path target = app_path(final_path(file_name, row, add_date_suffix));
    std::error_code ec;
    // Makes way for the move. Usually no such file exists, so the result is not looked at.
    fs::remove(target, ec);
    move_file(source, target);
    return path_text(target);
}

std::vector<std::string> MailStore::unzip(const std::string& path, const ConditionMail& row, bool add_date_suffix) const
{
    TLOG_DEBUG(format("unzip file: {}", path));
    ScratchFolder scratch;
    std::vector<std::string> out;
    // The qualifier is needed because this method hides the free function of the same name.
    // Members land in the scratch folder first, and only supported ones are copied on.
    for (const std::string& member : tavrin::unzip(path, path_text(scratch.path), row.clear_unzip_password())) {
        const std::string lower = to_lower(member);
        // Archive types are on the supported list too, so an archive inside the archive is copied
        // out but not opened.
        if (member.find('.') == std::string::npos || !has_extension(lower, supported_extensions())) continue;
        // One member that fails is logged and the others still go on.
        try {
            const fs::path source = scratch.path / fs_path(member);
            // Only the last part of the member's path is used, so folders inside the archive are
            // not recreated.
            const std::string base = repair_member_name(path_text(fs_path(member).filename()));
            const fs::path target = app_path(row.output_path) / fs_path(union_name(row.prefix, base, add_date_suffix));
            fs::copy_file(source, target, fs::copy_options::overwrite_existing);
            out.push_back(path_text(target));
        } catch (const std::exception& e) {
            TLOG_ERROR(e.what());
        }
    }
    return out;
}

std::vector<std::string> MailStore::save(const std::vector<ConditionPtr>& rows, bool by_subject, bool by_attachment,
                                         bool add_date_suffix, DownloadList& download_list)
{
    std::vector<std::string> written;
    if (rows.empty() || (!by_subject && !by_attachment) || !mail) return written;
    const std::string date = date_text("%Y-%m-%d %H:%M:%S");
    // a damaged attachment is neither saved nor put on record, so that a later run can fetch it whole
    for (const auto& [name, why] : mail->damaged_attachments())
        TLOG_ERROR(format("邮件[{} {}]的附件[{}]已损坏（{}），不保存", date, mail->subject, name, why));
    for (const auto& [name, content] : mail->get_attachment()) {
        try {
            const std::string lower = to_lower(name);
            if (!has_extension(lower, supported_extensions())) {
                TLOG_INFO(format("附件不支持的文件格式：{}", name));
                continue;
            }
            List targets;
            if (by_subject) targets.emplace_back(mail->subject);
            if (by_attachment) targets.emplace_back(name);
            // The result is null when no condition matches, and also when the match is not a mail
            // condition.
            auto row = std::dynamic_pointer_cast<ConditionMail>(match_conditions(rows, targets));
            if (!row) {
                TLOG_DEBUG(format("文件[{}]不满足任意筛选条件!", name));
                continue;
            }
            if (row->output_path.empty()) {
                TLOG_ERROR(format("未配置输出路径，关键字：{}", row->keyword()));
                continue;
            }
            const std::string cleaned = clean_file_name(name);
            // Built without prefix or date, so the key below stays the same when those settings
            // change.
            const std::string target = path_text(fs_path(row->output_path) / fs_path(cleaned));
            const std::string key = download_key(target, content);
            if (download_list.contains(key)) {
                TLOG_INFO(format("跳过已处理的文件：[{} {}] {}", date, mail->subject, cleaned));
                continue;
            }
            // A mail without a date counts as 0 and so gives way to a dated one.
            const long long when = mail->date ? mail->date->utc.time_since_epoch().count() : 0;
            // the path the file ends under: an archive keeps its cleaned name
            const bool is_archive = has_extension(to_lower(path_text(fs_path(target).extension())), unzip_support);
            const std::string ends_under = is_archive ? target : final_path(cleaned, *row, add_date_suffix);
            // With a 10:00 mail already written, a 09:00 mail ending under the same path is
            // skipped; in the opposite order the later one replaces the file. Equal times also
            // replace.
            if (auto it = download_list.written_this_run.find(ends_under);
                it != download_list.written_this_run.end() && it->second > when) {
                // a newer mail of this run brought a file that ends under the same path: it stays
                TLOG_INFO(format("跳过较早邮件中的同名文件：[{} {}] {}", date, mail->subject, cleaned));
                // Put on record although nothing was written; otherwise a later run, which starts
                // without this comparison, could lay the older content over the newer.
                download_list.add(key, {date, mail->subject, target});
                continue;
            }
            const fs::path file = app_path(target);
            try {
                // written whole under a temporary name, then renamed over any file of the name
                const fs::path temp = temp_path_for(file);
                {
                    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
                    if (!out) {
                        // Read at once, because the folder check below may change errno.
                        const int err = errno;
                        std::error_code ec;
                        // A missing folder is reported as ENOENT whatever errno held, so that the
                        // handler below names the path as the cause.
                        if (!fs::is_directory(file.parent_path(), ec))
                            throw std::system_error(ENOENT, std::generic_category());
                        throw std::system_error(err ? err : EIO, std::generic_category());
                    }
                    TLOG_INFO(format("保存文件: {}", target));
                    out.write(content.data(), static_cast<std::streamsize>(content.size()));
                    // Closing flushes the last buffered bytes, so a full disk may show only now.
                    // The test has to follow it, and the file must be closed before it is renamed.
                    out.close();
                    if (!out) {
                        std::error_code ec;
                        fs::remove(temp, ec);
                        throw std::system_error(EIO, std::generic_category());
                    }
                }
                std::error_code ec;
                if (!commit_temp_file(temp, file, ec)) throw std::system_error(ec);
            } catch (const std::system_error& e) {
                const int code = e.code().value();
                if (code == ENOENT) TLOG_ERROR(format("目标路径不存在：{}", target));
                else if (code == EACCES || code == EBUSY || code == ETXTBSY || code == EPERM)
                    TLOG_ERROR(format("文件被占用：{}", target));
                else TLOG_ERROR(format("保存文件失败！{}", target));
                TLOG_DEBUG(make_exception_str(e));
                // Leaves the attachment off the record, so it can be tried again.
                continue;
            }
            download_list.add(key, {date, mail->subject, target});
            // Kept under the final path, not the download path, because two attachments collide
            // where they end up.
            download_list.written_this_run[ends_under] = when;
            if (is_archive) {
                // The archive itself stays in the output folder, but only its extracted files are
                // returned as written.
                for (auto& p : unzip(path_text(file), *row, add_date_suffix)) written.push_back(std::move(p));
            } else {
                written.push_back(rename(cleaned, *row, add_date_suffix));
            }
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
            TLOG_ERROR(format("附件处理异常：{}", name));
        }
    }
    return written;
}

}  // namespace tavrin
