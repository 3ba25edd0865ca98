#include "formats/zip_container.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "util/module.h"

namespace tavrin {

namespace {

// The module's entry points (formats/zip_module.cpp), all resolved at once: a reader or
// writer that exists can always be used and freed.
struct Entries {
    void* (*open)(const char* path, int* opened);
    int (*next)(void* reader, const char** name, long long* claimed_size, long long* mtime);  // 1, 0 at the end, -1
    long long (*read)(void* reader, char* out, size_t size);  // bytes, 0 at the end, -1
    int (*read_block)(void* reader, const char** data, size_t* size, long long* offset);  // 1, 0 at the end, -1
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

namespace {

// Hands an entry's data to `piece` block by block as the library unpacks it, on a second
// thread, while the calling thread takes the blocks before: unpacking is a good part of
// reading a large entry. The blocks are copied into a few buffers that go back and forth
// between the threads. False when the entry is damaged, after the pieces before the damage,
// as when read in turn; nullopt when no thread could be started (nothing is read then).
std::optional<bool> read_pieces_beside(ZipReader& zip, const std::function<void(std::string_view)>& piece)
{
    constexpr size_t buffer = size_t(1) << 18, in_flight = 3;
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::string> full;  // unpacked, in order
        std::vector<std::string> empty;  // buffers given back
        bool done = false, stop = false, damaged = false;
        std::exception_ptr error;
    } s;
    std::thread unpacker;
    try {
        unpacker = std::thread([&s, &zip] {
            try {
                std::string out;
                // hands `out` on and takes another buffer; false when the reading stopped
                auto hand = [&](bool last) {
                    std::unique_lock<std::mutex> hold(s.lock);
                    s.changed.wait(hold, [&] { return s.full.size() < in_flight || s.stop; });
                    if (s.stop) return false;
                    if (!out.empty()) s.full.push_back(std::move(out));
                    out.clear();
                    if (!s.empty.empty()) {
                        out = std::move(s.empty.back());
                        s.empty.pop_back();
                        out.clear();
                    }
                    s.done = last;
                    s.changed.notify_all();
                    return true;
                };
                const char* data = nullptr;
                for (long long n; (n = zip.read_block(data)) != 0;) {
                    if (n < 0) {  // what came before the damage is taken first, then it ends
                        {
                            std::lock_guard<std::mutex> hold(s.lock);
                            s.damaged = true;
                        }
                        hand(true);
                        return;
                    }
                    out.append(data, static_cast<size_t>(n));
                    if (out.size() >= buffer && !hand(false)) return;
                }
                hand(true);
            } catch (...) {
                std::lock_guard<std::mutex> hold(s.lock);
                s.error = std::current_exception();
                s.done = true;
                s.changed.notify_all();
            }
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    struct Stop {  // whichever way the reading ends, the unpacker ends with it
        Shared& s;
        std::thread& unpacker;
        ~Stop()
        {
            {
                std::lock_guard<std::mutex> hold(s.lock);
                s.stop = true;
                s.changed.notify_all();
            }
            unpacker.join();
        }
    } stop{s, unpacker};
    for (;;) {
        std::string text;
        {
            std::unique_lock<std::mutex> hold(s.lock);
            s.changed.wait(hold, [&] { return !s.full.empty() || s.done; });
            if (s.full.empty()) {
                if (s.error) std::rethrow_exception(s.error);
                break;
            }
            text = std::move(s.full.front());
            s.full.pop_front();
            s.changed.notify_all();
        }
        piece(text);
        std::lock_guard<std::mutex> hold(s.lock);
        s.empty.push_back(std::move(text));
    }
    return !s.damaged;  // set before the end was handed on
}

}  // namespace

bool ZipReader::read_pieces(const std::function<void(std::string_view)>& piece)
{
    // an entry of a megabyte or more (or of no size given) is unpacked beside its reading
    static const bool two = std::thread::hardware_concurrency() > 1;
    if (two && (claimed_ < 0 || claimed_ >= (1 << 20)))
        if (const auto read = read_pieces_beside(*this, piece)) return *read;
    return read_in_turn(piece);
}

bool ZipReader::read_in_turn(const std::function<void(std::string_view)>& piece)
{
    const char* data = nullptr;
    for (long long n; (n = read_block(data)) != 0;) {
        if (n < 0) return false;
        piece(std::string_view(data, static_cast<size_t>(n)));
    }
    return true;
}

bool ZipReader::read_entry(std::string& data)
{
    data.clear();
    if (claimed_ > 0) data.reserve(static_cast<size_t>(std::min<long long>(claimed_, 64LL << 20)));
    return read_in_turn([&](std::string_view block) { data.append(block); });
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
