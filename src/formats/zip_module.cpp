// The module behind zip_container.h: ZIP containers through libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <istream>
#include <memory>
#include <string>

#include "formats/zip_container.h"

using tavrin::WriteZipResult;

#if defined(_WIN32)
#define TAVRIN_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TAVRIN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TAVRIN_MODULE_EXPORT void* tavrin_zip_open(const char* path)
{
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, path, 1 << 16) != ARCHIVE_OK) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

TAVRIN_MODULE_EXPORT int tavrin_zip_next(void* handle, const char** name, long long* claimed_size)
{
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(static_cast<archive*>(handle), &entry);
    if (rc == ARCHIVE_EOF) return 0;
    if (rc != ARCHIVE_OK) return -1;
    *name = archive_entry_pathname(entry);
    *claimed_size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    return 1;
}

TAVRIN_MODULE_EXPORT long long tavrin_zip_read(void* handle, char* out, size_t size)
{
    const la_ssize_t n = archive_read_data(static_cast<archive*>(handle), out, size);
    return n < 0 ? -1 : n;
}

TAVRIN_MODULE_EXPORT void tavrin_zip_close(void* handle) { archive_read_free(static_cast<archive*>(handle)); }

TAVRIN_MODULE_EXPORT int tavrin_zip_write_single(const char* zip_path, std::istream* in, const char* entry_name,
                                                  long long size, std::string* error)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(a.get());
    archive_write_zip_set_compression_deflate(a.get());
    archive_write_set_options(a.get(), "hdrcharset=UTF-8");
    const auto failed = [&](WriteZipResult result) {
        const char* text = archive_error_string(a.get());
        *error = text ? text : "";
        return static_cast<int>(result);
    };
    if (archive_write_open_filename(a.get(), zip_path) != ARCHIVE_OK) return failed(WriteZipResult::CannotOpen);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), entry_name);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return failed(WriteZipResult::CannotWrite);
    char buf[1 << 16];
    while (*in) {
        in->read(buf, sizeof buf);
        const auto n = in->gcount();
        if (n > 0 && archive_write_data(a.get(), buf, static_cast<size_t>(n)) < 0) return failed(WriteZipResult::CannotWrite);
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) return failed(WriteZipResult::CannotWrite);
    return static_cast<int>(WriteZipResult::Written);
}
