/*
 * Initialises libgsf on the first call and sends the messages of three GLib log domains to the
 * debug log.
 */
#include "formats/gsf_init.h"

#include <gsf/gsf.h>

#include <mutex>
#include <string>

#include "util/log.h"

namespace tavrin {

namespace {

void to_debug_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
{
    TLOG_DEBUG(std::string(domain ? domain : "libgsf") + ": " + (message ? message : ""));
}

}  // namespace

void init_gsf()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // Without the two extra flags, fatal and recursive messages would pass this handler by.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:zip"}) g_log_set_handler(domain, levels, to_debug_log, nullptr);
    });
}

}  // namespace tavrin
