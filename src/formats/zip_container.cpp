#include "formats/zip_container.h"

#include "util/exception.h"
#include "util/module.h"

namespace tavrin {

namespace {

struct Entries {
    zip_module::OpenFn open;
    zip_module::NextFn next;
    zip_module::ReadFn read;
    zip_module::CloseFn close;
    zip_module::WriteSingleFn write_single;
};

template <class Fn>
Fn entry(const char* symbol)
{
    return reinterpret_cast<Fn>(module_symbol(TAVRIN_ZIP_MODULE, symbol));
}

// All entry points at once: a reader that was opened can always be read and closed.
const Entries& entries()
{
    static const Entries e{entry<zip_module::OpenFn>(zip_module::open_symbol), entry<zip_module::NextFn>(zip_module::next_symbol),
                           entry<zip_module::ReadFn>(zip_module::read_symbol), entry<zip_module::CloseFn>(zip_module::close_symbol),
                           entry<zip_module::WriteSingleFn>(zip_module::write_single_symbol)};
    return e;
}

}  // namespace

ZipReader::ZipReader(const std::string& path, const std::string& failure_text)
{
    handle_ = entries().open(path.c_str());
    if (!handle_) throw Error(failure_text);
}

ZipReader::~ZipReader() { entries().close(handle_); }

bool ZipReader::next(std::string& name, long long& claimed_size, const std::string& failure_text)
{
    const char* text = nullptr;
    const int rc = entries().next(handle_, &text, &claimed_size);
    if (rc < 0) throw Error(failure_text);
    name = text ? text : "";
    return rc > 0;
}

size_t ZipReader::read(char* out, size_t size, const std::string& failure_text)
{
    const long long n = entries().read(handle_, out, size);
    if (n < 0) throw Error(failure_text);
    return static_cast<size_t>(n);
}

WriteZipResult write_zip_stream(const std::string& zip_path, std::istream& in, const std::string& entry_name,
                                long long size, std::string& error)
{
    return static_cast<WriteZipResult>(entries().write_single(zip_path.c_str(), &in, entry_name.c_str(), size, &error));
}

}  // namespace tavrin
