// The module behind ole_container.h: the compound-document container through libgsf.
#include <gsf/gsf.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <type_traits>

#include "formats/ole_container.h"
#include "platform/memory.h"
#include "util/module.h"

using namespace tavrin::ole_module;

namespace {

LogFn log_fn = nullptr;

void to_debug_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
{
    if (log_fn) log_fn((std::string(domain ? domain : "libgsf") + ": " + (message ? message : "")).c_str());
}

// Starts the library once per process; its complaints about damaged containers go to the
// caller's debug log, since the caller reports the failure itself.
void init(LogFn log)
{
    static std::once_flag once;
    std::call_once(once, [log] {
        log_fn = log;
        gsf_init();
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:zip"})
            g_log_set_handler(domain, levels, to_debug_log, nullptr);
    });
}

}  // namespace

TAVRIN_MODULE_EXPORT int tavrin_ole_read_workbook(const char* path, std::string* data, LogFn log)
{
    init(log);
    GError* err = nullptr;
    GsfInput* input = gsf_input_stdio_new(path, &err);
    if (!input) {
        if (err) g_error_free(err);
        return CannotOpen;
    }
    const auto file_size = static_cast<size_t>(gsf_input_size(input));
    GsfInfile* ole = gsf_infile_msole_new(input, &err);
    g_object_unref(input);
    if (!ole) {
        if (err) g_error_free(err);
        return NotAContainer;
    }
    GsfInput* book = gsf_infile_child_by_name(ole, "Workbook");
    if (!book) book = gsf_infile_child_by_name(ole, "Book");
    if (!book) {
        g_object_unref(ole);
        return NoWorkbook;
    }
    // the stream's declared size is the container's word: what is held is what the file holds
    const auto declared = static_cast<size_t>(gsf_input_size(book));
    data->clear();
    data->reserve(std::min(declared, file_size));
    tavrin::platform::prefer_large_pages(data->data(), data->capacity());
    while (data->size() < declared) {
        size_t n = std::min<size_t>(declared - data->size(), 1 << 16);
        const guint8* p = gsf_input_read(book, n, nullptr);
        if (!p) break;  // read as far as the container is sound
        data->append(reinterpret_cast<const char*>(p), n);
    }
    g_object_unref(book);
    g_object_unref(ole);
    return Ok;
}

TAVRIN_MODULE_EXPORT int tavrin_ole_write_workbook(const char* path, const std::string_view* pieces, size_t count,
                                                   LogFn log)
{
    init(log);
    GError* err = nullptr;
    GsfOutput* file = gsf_output_stdio_new(path, &err);
    if (!file) {
        if (err) g_error_free(err);
        return CannotWrite;
    }
    GsfOutfile* ole = gsf_outfile_msole_new(file);
    g_object_unref(file);
    GsfOutput* book = gsf_outfile_new_child(ole, "Workbook", FALSE);
    bool ok = book != nullptr;
    for (size_t i = 0; ok && i < count; ++i)
        ok = pieces[i].empty() ||
             gsf_output_write(book, pieces[i].size(), reinterpret_cast<const guint8*>(pieces[i].data()));
    if (book) {
        ok = gsf_output_close(book) && ok;
        g_object_unref(book);
    }
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    return ok ? Ok : CannotWrite;
}

// the entry points have the types their users call them by
static_assert(std::is_same_v<decltype(&tavrin_ole_read_workbook), tavrin::ole_module::ReadFn>);
static_assert(std::is_same_v<decltype(&tavrin_ole_write_workbook), tavrin::ole_module::WriteFn>);
