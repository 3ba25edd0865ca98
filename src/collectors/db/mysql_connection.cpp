/*
 * Reads the configured read time-out and forwards connection requests to the separately loaded
 * client module.
 */
#include "collectors/db/mysql_connection.h"

#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/module.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

unsigned mysql_read_timeout()
{
    try {
        auto v = IniFile::read(app_file(sys_ini)).get("DATABASE", "READ_TIMEOUT");
        // Zero, negative or non-numeric text falls through to the default.
        if (v)
            if (auto n = parse_int(*v); n && *n > 0) return static_cast<unsigned>(*n);
    } catch (const std::exception&) {
        // an unreadable settings file leaves the default
    }
    return default_read_timeout;
}

std::unique_ptr<DBConnection> open_mysql(const std::string& address, const std::string& user,
                                         const std::string& password, unsigned read_timeout)
{
    // The static keeps the entry point after the first success; if the lookup throws, the next
    // call tries again.
    static const auto open = module_entry<mysql_module::OpenFn>(TAVRIN_MYSQL_MODULE, mysql_module::open_symbol);
    std::unique_ptr<DBConnection> connection;
    DBError error;
    // The module reports failure by value, and it becomes an exception again here.
    if (!open(&address, &user, &password, read_timeout, &connection, &error)) throw MySqlError(std::move(error));
    return connection;
}

}  // namespace tavrin
