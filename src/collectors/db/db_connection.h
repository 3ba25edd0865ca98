#pragma once
// A live database connection as the export uses it: execute one statement, read the column
// names, iterate the rows with every value in its text form (no value for NULL).
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

using DBRow = std::vector<std::optional<std::string>>;

class DBCursor {
public:
    virtual ~DBCursor() = default;
    virtual const std::vector<std::string>& columns() const = 0;
    // The next row; false at the end. Error on a server failure while reading.
    virtual bool next(DBRow& row) = 0;
};

class DBConnection {
public:
    virtual ~DBConnection() = default;
    // Executes a statement that yields rows. Error on a server failure or when the
    // statement yields no result set.
    virtual std::unique_ptr<DBCursor> execute(const std::string& sql) = 0;
};

// A failure reported by a database server or client library, with its error code.
struct DBError {
    int code = 0;
    std::string message;
};

}  // namespace tavrin
