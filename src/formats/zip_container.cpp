#include "formats/zip_container.h"

#include <algorithm>

#include "util/module.h"

namespace tavrin {

namespace {

// The module's entry points (formats/zip_module.cpp), all resolved at once: a reader or
// writer that exists can always be used and freed.
struct Entries {
    void* (*open)(const char* path, int* opened);
    int (*next)(void* reader, const char** name, long long* claimed_size, long long* mtime);  // 1, 0 at the end, -1
    long long (*read)(void* reader, char* out, size_t size);                                  // bytes, 0 at the end, -1
    int (*read_block)(void* reader, const char** data, size_t* size, long long* offset);      // 1, 0 at the end, -1
    void (*free_reader)(void* reader);
    const char* (*error)(void* reader_or_writer);
    void* (*writer_open)(const char* path, const char* options, int* opened);
    int (*writer_add)(void* writer, const char* name, long long size, long long mtime, int utf8_name);
    int (*writer_write)(void* writer, const char* data, size_t size);
    int (*writer_close)(void* writer);
    void (*free_writer)(void* writer);
};

const Entries& entries()
{
    static const Entries e = [] {
        Entries out{};
        out.open = module_entry<decltype(out.open)>(TAVRIN_ZIP_MODULE, "tavrin_zip_open");
        out.next = module_entry<decltype(out.next)>(TAVRIN_ZIP_MODULE, "tavrin_zip_next");
        out.read = module_entry<decltype(out.read)>(TAVRIN_ZIP_MODULE, "tavrin_zip_read");
        out.read_block = module_entry<decltype(out.read_block)>(TAVRIN_ZIP_MODULE, "tavrin_zip_read_block");
        out.free_reader = module_entry<decltype(out.free_reader)>(TAVRIN_ZIP_MODULE, "tavrin_zip_free_reader");
        out.error = module_entry<decltype(out.error)>(TAVRIN_ZIP_MODULE, "tavrin_zip_error");
        out.writer_open = module_entry<decltype(out.writer_open)>(TAVRIN_ZIP_MODULE, "tavrin_zip_writer_open");
        out.writer_add = module_entry<decltype(out.writer_add)>(TAVRIN_ZIP_MODULE, "tavrin_zip_writer_add");
        out.writer_write = module_entry<decltype(out.writer_write)>(TAVRIN_ZIP_MODULE, "tavrin_zip_writer_write");
        out.writer_close = module_entry<decltype(out.writer_close)>(TAVRIN_ZIP_MODULE, "tavrin_zip_writer_close");
        out.free_writer = module_entry<decltype(out.free_writer)>(TAVRIN_ZIP_MODULE, "tavrin_zip_free_writer");
        return out;
    }();
    return e;
}

std::string error_of(void* handle)
{
    const char* text = entries().error(handle);
    return text ? text : "";
}

}  // namespace

ZipReader::ZipReader(const std::string& path)
{
    int opened = 0;
    handle_ = entries().open(path.c_str(), &opened);
    open_ = opened != 0;
}

ZipReader::~ZipReader() { entries().free_reader(handle_); }

int ZipReader::next(Entry& entry)
{
    const char* name = nullptr;
    const int rc = entries().next(handle_, &name, &entry.claimed_size, &entry.mtime);
    if (rc > 0) entry.name = name ? name : "";
    block_end_ = 0;
    claimed_ = rc > 0 ? entry.claimed_size : -1;
    return rc;
}

long long ZipReader::read(char* out, size_t size) { return entries().read(handle_, out, size); }

long long ZipReader::read_block(const char*& data)
{
    for (;;) {
        size_t size = 0;
        long long offset = 0;
        const int rc = entries().read_block(handle_, &data, &size, &offset);
        if (rc <= 0) return rc;
        if (offset != block_end_) return -1;  // an entry's data has no holes
        block_end_ += static_cast<long long>(size);
        if (size > 0) return static_cast<long long>(size);
    }
}

bool ZipReader::read_entry(std::string& data)
{
    data.clear();
    if (claimed_ > 0) data.reserve(static_cast<size_t>(std::min<long long>(claimed_, 64LL << 20)));
    const char* block = nullptr;
    for (long long n; (n = read_block(block)) != 0;) {
        if (n < 0) return false;
        data.append(block, static_cast<size_t>(n));
    }
    return true;
}

std::string ZipReader::error() const { return error_of(handle_); }

ZipWriter::ZipWriter(const std::string& path, const std::string& options)
{
    int opened = 0;
    handle_ = entries().writer_open(path.c_str(), options.c_str(), &opened);
    open_ = opened != 0;
}

ZipWriter::~ZipWriter() { entries().free_writer(handle_); }

bool ZipWriter::add(const std::string& name, long long size, long long mtime, bool utf8_name)
{
    return entries().writer_add(handle_, name.c_str(), size, mtime, utf8_name ? 1 : 0) != 0;
}

bool ZipWriter::write(const char* data, size_t size) { return entries().writer_write(handle_, data, size) != 0; }

bool ZipWriter::close() { return entries().writer_close(handle_) != 0; }

std::string ZipWriter::error() const { return error_of(handle_); }

}  // namespace tavrin
