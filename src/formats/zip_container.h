#pragma once
// ZIP containers (newer workbooks, backups) through libarchive, which lives in a module of
// its own with the compression libraries beneath it, loaded the first time a process reads
// or writes a ZIP container.
#include <cstddef>
#include <iosfwd>
#include <string>

namespace tavrin {

// Reads the entries of a ZIP container one after the other.
class ZipReader {
public:
    // Error (`failure_text`) when the container cannot be opened, or the module cannot be
    // loaded.
    ZipReader(const std::string& path, const std::string& failure_text);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Moves to the next entry: false at the end; Error (`failure_text`) when the container is
    // damaged. `claimed_size` is the size the container gives, -1 when it gives none.
    bool next(std::string& name, long long& claimed_size, const std::string& failure_text);
    // Up to `size` bytes of the entry's data: 0 at its end; Error (`failure_text`) when damaged.
    size_t read(char* out, size_t size, const std::string& failure_text);

private:
    void* handle_ = nullptr;
};

// Writes a ZIP container (deflate) at `zip_path` holding what `in` gives, `size` bytes,
// under the UTF-8 name `entry_name`; on failure `error` holds the library's words. Error when
// the module cannot be loaded.
enum class WriteZipResult : int { Written = 0, CannotOpen = 1, CannotWrite = 2 };
WriteZipResult write_zip_stream(const std::string& zip_path, std::istream& in, const std::string& entry_name,
                                long long size, std::string& error);

// The module's entry points. Both sides are built together, so our own types cross.
namespace zip_module {
using OpenFn = void* (*)(const char* path);
using NextFn = int (*)(void* handle, const char** name, long long* claimed_size);  // 1, 0 at the end, -1
using ReadFn = long long (*)(void* handle, char* out, size_t size);                 // bytes, 0 at the end, -1
using CloseFn = void (*)(void* handle);
// write_zip_stream
using WriteSingleFn = int (*)(const char* zip_path, std::istream* in, const char* entry_name, long long size,
                               std::string* error);
inline constexpr const char* open_symbol = "tavrin_zip_open";
inline constexpr const char* next_symbol = "tavrin_zip_next";
inline constexpr const char* read_symbol = "tavrin_zip_read";
inline constexpr const char* close_symbol = "tavrin_zip_close";
inline constexpr const char* write_single_symbol = "tavrin_zip_write_single";
}  // namespace zip_module

}  // namespace tavrin
