#pragma once
#include <memory>
#include <string>

#include "collectors/db/db_connection.h"

namespace tavrin {

class OracleError : public std::exception {
public:
    explicit OracleError(DBError e) : error(std::move(e)) {}
    const char* what() const noexcept override { return error.message.c_str(); }
    DBError error;
};

// Opens an Oracle connection through the Oracle client library, loaded when first needed
// (NLS_LANG is set before). `connect` is the connect identifier. Throws OracleError, with
// code 0 when the client library is not installed.
std::unique_ptr<DBConnection> open_oracle(const std::string& user, const std::string& password,
                                          const std::string& connect);

}  // namespace tavrin
