#pragma once
#include <memory>
#include <string>

#include "collectors/db/db_connection.h"

namespace tavrin {

// Opens a MySQL/MariaDB connection (character set utf8mb4, no database selected). `address`
// is a host name or address, optionally with ":port". Throws MySqlError.
std::unique_ptr<DBConnection> open_mysql(const std::string& address, const std::string& user,
                                         const std::string& password);

class MySqlError : public std::exception {
public:
    explicit MySqlError(DBError e) : error(std::move(e)) {}
    const char* what() const noexcept override { return error.message.c_str(); }
    DBError error;
};

}  // namespace tavrin
