#pragma once
#include <memory>
#include <string>

#include "collectors/db/db_connection.h"

namespace tavrin {

// Seconds a read from the server may take ([DATABASE] READ_TIMEOUT of config/SYS.INI).
inline constexpr unsigned default_read_timeout = 600;
// The read time-out in force: the setting when it is a positive whole number, else the default.
unsigned mysql_read_timeout();

// Opens a MySQL/MariaDB connection (character set utf8mb4, no database selected). `address`
// is a host name or address, optionally with ":port". Throws MySqlError. The client library
// lives in a module of the program, loaded by the first connection (Error when it cannot be).
std::unique_ptr<DBConnection> open_mysql(const std::string& address, const std::string& user,
                                         const std::string& password, unsigned read_timeout = default_read_timeout);

class MySqlError : public std::exception {
public:
    explicit MySqlError(DBError e) : error(std::move(e)) {}
    const char* what() const noexcept override { return error.message.c_str(); }
    DBError error;
};

// The client module's entry point: a connection into its fifth argument, or false with the
// sixth filled.
namespace mysql_module {
using OpenFn = bool (*)(const std::string* address, const std::string* user, const std::string* password,
                        unsigned read_timeout, std::unique_ptr<DBConnection>* out, DBError* error);
inline constexpr const char* open_symbol = "tavrin_mysql_open";
}  // namespace mysql_module

}  // namespace tavrin
