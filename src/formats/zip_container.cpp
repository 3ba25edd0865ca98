#include "formats/zip_container.h"

#include "util/module.h"

namespace tavrin {

namespace {

struct Entries {
    zip_module::OpenFn open;
    zip_module::NextFn next;
    zip_module::ReadFn read;
    zip_module::FreeReaderFn free_reader;
    zip_module::ErrorFn error;
    zip_module::WriterOpenFn writer_open;
    zip_module::WriterAddFn writer_add;
    zip_module::WriterWriteFn writer_write;
    zip_module::WriterCloseFn writer_close;
    zip_module::FreeWriterFn free_writer;
};

template <class Fn>
Fn entry(const char* symbol)
{
    return reinterpret_cast<Fn>(module_symbol(TAVRIN_ZIP_MODULE, symbol));
}

// All entry points at once: a reader or writer that exists can always be used and freed.
const Entries& entries()
{
    using namespace zip_module;
    static const Entries e{entry<OpenFn>("tavrin_zip_open"),           entry<NextFn>("tavrin_zip_next"),
                           entry<ReadFn>("tavrin_zip_read"),           entry<FreeReaderFn>("tavrin_zip_free_reader"),
                           entry<ErrorFn>("tavrin_zip_error"),         entry<WriterOpenFn>("tavrin_zip_writer_open"),
                           entry<WriterAddFn>("tavrin_zip_writer_add"), entry<WriterWriteFn>("tavrin_zip_writer_write"),
                           entry<WriterCloseFn>("tavrin_zip_writer_close"), entry<FreeWriterFn>("tavrin_zip_free_writer")};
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
    return rc;
}

long long ZipReader::read(char* out, size_t size) { return entries().read(handle_, out, size); }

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
