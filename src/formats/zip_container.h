#pragma once
// ZIP containers (newer workbooks, backups) through libarchive, which lives in a module of
// its own with the compression libraries beneath it, loaded the first time a process reads
// or writes a ZIP container. Each class is a thin handle on the library's own reader or
// writer; the callers word the failures.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

// Reads the entries of a ZIP container one after the other.
class ZipReader {
public:
    // Error when the module cannot be loaded; is_open() is false when the container cannot
    // be opened (error() says why).
    explicit ZipReader(const std::string& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    bool is_open() const { return open_; }

    struct Entry {
        std::string name;
        long long claimed_size = -1;  // the size the container gives, -1 when it gives none
        long long mtime = 0;
    };
    // 1: `entry` is the next entry; 0: there is none; -1: the container is damaged.
    int next(Entry& entry);
    // Bytes of the entry's data put into `out`: 0 at its end, -1 when damaged.
    long long read(char* out, size_t size);
    // The next bytes of the entry's data where the library holds them, without a copy: their
    // count (`data` points to them until the next call), 0 at its end, -1 when damaged. Not
    // mixed with read() on one entry.
    long long read_block(const char*& data);
    // The entry's data piece by piece (each view holds until `piece` returns); false when the
    // container is damaged, after the pieces before the damage. With two processors an entry
    // of a megabyte or more (or of no size given) is unpacked on a second thread while the
    // pieces before are handed on. Not mixed with the other reads on one entry.
    bool read_pieces(const std::function<void(std::string_view)>& piece);
    // The entry's data whole into `data`, room taken from the size the container gives (a
    // claim only, bounded); false when the container is damaged (`data` then holds what came
    // before). Not mixed with the other reads on one entry.
    bool read_entry(std::string& data);
    // The library's words on the last failure.
    std::string error() const;

private:
    // The entry's data block by block, on this thread, where the library holds it.
    bool read_in_turn(const std::function<void(std::string_view)>& piece);
    void* handle_ = nullptr;
    bool open_ = false;
    long long block_end_ = 0;  // where the entry's next block starts
    long long claimed_ = -1;  // the entry's size as the container gives it
};

// Writes a ZIP container (deflate), entry by entry.
class ZipWriter {
public:
    // `options`: the library's write options ("zip:compression-level=1", "hdrcharset=UTF-8").
    // Error when the module cannot be loaded; is_open() is false when the file cannot be
    // written (error() says why).
    ZipWriter(const std::string& path, const std::string& options);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    bool is_open() const { return open_; }

    // Starts an entry of `size` bytes, a regular file; its name is flagged as UTF-8 when
    // `utf8_name`, else stored as the bytes stand.
    bool add(const std::string& name, long long size, long long mtime, bool utf8_name);
    bool write(const char* data, size_t size);
    // Completes the container.
    bool close();
    std::string error() const;

private:
    void* handle_ = nullptr;
    bool open_ = false;
};

}  // namespace tavrin
