#pragma once
// The compound-document (OLE2) container of legacy workbooks. The library that reads and
// writes it (libgsf, with GLib and GIO beneath it) lives in a module of its own, loaded the
// first time a process opens or writes a legacy workbook, so that a task's process that never
// does maps none of it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The workbook stream ("Workbook", else "Book") of the container at `path`, read as far as
// the container is sound. Error when the file cannot be opened, is no container or holds no
// workbook, or when the module cannot be loaded.
std::string read_ole_workbook(const std::string& path);

// Writes a container at `path` whose one stream, "Workbook", is the pieces one after
// another. Error when the file cannot be written or the module cannot be loaded.
void write_ole_workbook(const std::string& path, const std::vector<std::string_view>& pieces);

// The module's entry points. Both sides are built together, so our own types cross; the
// log callback takes the container library's complaints (debug lines).
namespace ole_module {
enum Result : int { Ok = 0, CannotOpen = 1, NotAContainer = 2, NoWorkbook = 3, CannotWrite = 4 };
using LogFn = void (*)(const char* text);
using ReadFn = int (*)(const char* path, std::string* data, LogFn log);
using WriteFn = int (*)(const char* path, const std::string_view* pieces, size_t count, LogFn log);
inline constexpr const char* read_symbol = "tavrin_ole_read_workbook";
inline constexpr const char* write_symbol = "tavrin_ole_write_workbook";
}  // namespace ole_module

}  // namespace tavrin
