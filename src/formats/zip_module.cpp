// The module behind zip_container.h: ZIP containers through libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "util/module.h"

TAVRIN_MODULE_EXPORT void* tavrin_zip_open(const char* path, int* opened)
{
    // The handle is returned even when opening fails, with `opened` 0: tavrin_zip_error needs it
    // to give the reason, and the caller still has to free it.
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    *opened = archive_read_open_filename(a, path, 1 << 16) == ARCHIVE_OK;
    return a;
}

TAVRIN_MODULE_EXPORT int tavrin_zip_next(void* reader, const char** name, long long* claimed_size, long long* mtime)
{
    archive_entry* entry = nullptr;
    // The outputs are set only when the result is 1. Whatever is neither a clean header nor the
    // end counts as damage, libarchive's warnings included. `name` points into the library's entry
    // and holds only until the next header is read, so ZipReader::next copies it.
    const int rc = archive_read_next_header(static_cast<archive*>(reader), &entry);
    if (rc == ARCHIVE_EOF) return 0;
    if (rc != ARCHIVE_OK) return -1;
    *name = archive_entry_pathname(entry);
    *claimed_size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    *mtime = archive_entry_mtime(entry);
    return 1;
}

TAVRIN_MODULE_EXPORT long long tavrin_zip_read(void* reader, char* out, size_t size)
{
    const la_ssize_t n = archive_read_data(static_cast<archive*>(reader), out, size);
    // libarchive has several negative codes; they all become -1, so that callers test for one
    // value.
    return n < 0 ? -1 : n;
}

// The next block of the entry's data where the library holds it, and where in the data it
// starts: 1, 0 at the end, -1 when damaged.
TAVRIN_MODULE_EXPORT int tavrin_zip_read_block(void* reader, const char** data, size_t* size, long long* offset)
{
    const void* block = nullptr;
    la_int64_t at = 0;
    // ZipReader::read_block compares `offset` with the sum of the sizes before it: after a first
    // block of 65536 bytes at 0, the next has to start at 65536.
    const int rc = archive_read_data_block(static_cast<archive*>(reader), &block, size, &at);
    if (rc == ARCHIVE_EOF) return 0;
    if (rc != ARCHIVE_OK) return -1;  // a warning too: a checksum or size that does not match
    *data = static_cast<const char*>(block);
    *offset = at;
    return 1;
}

TAVRIN_MODULE_EXPORT void tavrin_zip_free_reader(void* reader) { archive_read_free(static_cast<archive*>(reader)); }

TAVRIN_MODULE_EXPORT const char* tavrin_zip_error(void* reader_or_writer)
{
    // Readers and writers are both a libarchive `archive`, so one function serves both. The text
    // can be null when nothing has failed; error_of turns that into an empty string.
    return archive_error_string(static_cast<archive*>(reader_or_writer));
}

TAVRIN_MODULE_EXPORT void* tavrin_zip_writer_open(const char* path, const char* options, int* opened)
{
    // The format comes before the options, since an option such as "zip:compression-level=1" is
    // addressed to it, and both come before the file is opened. As with the reader, the handle is
    // returned even on failure.
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_zip_set_compression_deflate(a);
    archive_write_set_options(a, options);  // an option this version does not know is left out
    *opened = archive_write_open_filename(a, path) == ARCHIVE_OK;
    return a;
}

TAVRIN_MODULE_EXPORT int tavrin_zip_writer_add(void* writer, const char* name, long long size, long long mtime,
                                               int utf8_name)
{
    // Freed on return, whether or not the header was written.
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    if (utf8_name) archive_entry_set_pathname_utf8(entry.get(), name);
    else archive_entry_set_pathname(entry.get(), name);
    // The header is written from these values, so they are all set before archive_write_header. A
    // warning from it counts as failure too.
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime), 0);
    return archive_write_header(static_cast<archive*>(writer), entry.get()) == ARCHIVE_OK;
}

TAVRIN_MODULE_EXPORT int tavrin_zip_writer_write(void* writer, const char* data, size_t size)
{
    // Nothing to write is a success without asking the library.
    return size == 0 || archive_write_data(static_cast<archive*>(writer), data, size) >= 0;
}

TAVRIN_MODULE_EXPORT int tavrin_zip_writer_close(void* writer)
{
    // Closing writes the container's central directory, without which the entries cannot be
    // listed, so its result decides whether the container is complete.
    return archive_write_close(static_cast<archive*>(writer)) == ARCHIVE_OK;
}

// Freeing closes a container still open, but that result is dropped here; tavrin_zip_writer_close
// has to come first for a failure to be noticed.
TAVRIN_MODULE_EXPORT void tavrin_zip_free_writer(void* writer) { archive_write_free(static_cast<archive*>(writer)); }
