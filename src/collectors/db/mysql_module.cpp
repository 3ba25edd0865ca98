// The module behind mysql_connection.h: MySQL and MariaDB servers through MariaDB
// Connector/C, which brings its own TLS libraries.
#include <mysql.h>

#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "collectors/db/mysql_connection.h"
#include "util/module.h"
#include "util/text.h"

namespace tavrin {

namespace {

// Copies the code and text out of the handle, so the error remains valid after a later call or
// mysql_close.
MySqlError error_of(MYSQL* m) { return MySqlError(DBError{static_cast<int>(mysql_errno(m)), mysql_error(m)}); }

bool is_float_type(enum_field_types t) { return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE; }

// Streams one result set row by row. The connection handle is borrowed: the connection must
// outlive the cursor, and it cannot run another statement until the cursor is destroyed.
class MySqlCursor : public DBCursor {
public:
    MySqlCursor(MYSQL* m, MYSQL_RES* res) : mysql_(m), res_(res)
    {
        unsigned n = mysql_num_fields(res);
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        // The column kinds are worked out once here, and next uses these parallel vectors by
        // column index.
        for (unsigned i = 0; i < n; ++i) {
            columns_.emplace_back(fields[i].name, fields[i].name_length);
            float_.push_back(is_float_type(fields[i].type));
            binary_.push_back(fields[i].charsetnr == 63 &&
                              (fields[i].type == MYSQL_TYPE_BLOB || fields[i].type == MYSQL_TYPE_STRING ||
                               fields[i].type == MYSQL_TYPE_VAR_STRING));
        }
    }
    // Freeing an unbuffered result also reads off the rows not yet fetched, which makes the
    // connection usable again but can take time after an early stop.
    ~MySqlCursor() override { mysql_free_result(res_); }

    const std::vector<std::string>& columns() const override { return columns_; }

    bool next(DBRow& row) override
    {
        MYSQL_ROW r = mysql_fetch_row(res_);
        // A null row means either the end of the data or a failure on the way, such as a read
        // time-out; the error number tells them apart, so a broken transfer is not taken for a
        // complete one.
        if (!r) {
            if (mysql_errno(mysql_)) throw error_of(mysql_);
            return false;
        }
        // The lengths belong to the row just fetched and are needed because a value may contain
        // zero bytes.
        unsigned long* lengths = mysql_fetch_lengths(res_);
        row.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
            // A null pointer is SQL NULL and leaves the field unset, which differs from an empty
            // string of length 0.
            if (!r[i]) {
                row[i].reset();
                continue;
            }
            std::string_view text(r[i], lengths[i]);
            // Float and double text is parsed and written again by float_repr; DECIMAL columns are
            // not flagged, so they keep the server's digits.
            if (float_[i]) row[i] = float_repr(std::strtod(std::string(text).c_str(), nullptr));
            else if (binary_[i]) row[i] = sanitize_utf8(text);
            else row[i] = std::string(text);
        }
        return true;
    }

private:
    MYSQL* mysql_;
    MYSQL_RES* res_;
    std::vector<std::string> columns_;
    std::vector<bool> float_;
    std::vector<bool> binary_;
};

class MySqlConnection : public DBConnection {
public:
    explicit MySqlConnection(MYSQL* m) : mysql_(m) {}
    ~MySqlConnection() override { mysql_close(mysql_); }

    std::unique_ptr<DBCursor> execute(const std::string& sql) override
    {
        if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) throw error_of(mysql_);
        // rows are read from the server one at a time, never held all at once
        MYSQL_RES* res = mysql_use_result(mysql_);
        // No result and no error means the statement has no result set, as with an UPDATE. It has
        // already run by the time this is thrown.
        if (!res) {
            if (mysql_errno(mysql_)) throw error_of(mysql_);
            throw MySqlError(DBError{0, "语句没有返回结果集"});
        }
        return std::make_unique<MySqlCursor>(mysql_, res);
    }

private:
    MYSQL* mysql_;
};

std::unique_ptr<DBConnection> connect_mysql(const std::string& address, const std::string& user,
                                            const std::string& password, unsigned read_timeout)
{
    // The library's initialisation is not thread-safe, so connections opened at once by several
    // threads must share a single call.
    static std::once_flag init;
    std::call_once(init, [] { mysql_library_init(0, nullptr, nullptr); });
    std::string host = address;
    unsigned port = 0;
    // A port is split off just when there is exactly one colon: "db:3307" gives host "db" and port
    // 3307, while "::1" stays whole. With "db:0" or "db:x" the text is left as the host and port 0
    // lets the library use its default.
    if (auto colon = address.rfind(':'); colon != std::string::npos && address.find(':') == colon) {
        if (auto p = parse_int(address.substr(colon + 1)); p && *p > 0 && *p < 65536) {
            host = address.substr(0, colon);
            port = static_cast<unsigned>(*p);
        }
    }
    MYSQL* m = mysql_init(nullptr);
    // There is no handle to ask for an error here, hence the fixed text.
    if (!m) throw MySqlError(DBError{0, "mysql_init failed"});
    unsigned timeout = 10;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // a server that stops answering in the middle of a result fails the call instead of
    // holding the worker for good
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, host.c_str(), user.c_str(), password.c_str(), nullptr, port, nullptr, 0)) {
        // The error must be taken before mysql_close, which frees the handle holding its text.
        MySqlError e = error_of(m);
        mysql_close(m);
        throw e;
    }
    return std::make_unique<MySqlConnection>(m);
}

}  // namespace

}  // namespace tavrin

// Opens a connection into `out`; false with `error` filled when it cannot.
TAVRIN_MODULE_EXPORT bool tavrin_mysql_open(const std::string* address, const std::string* user,
                                            const std::string* password, unsigned read_timeout,
                                            std::unique_ptr<tavrin::DBConnection>* out, tavrin::DBError* error)
{
    // Turns MySqlError into a false return with the error copied out, from which open_mysql builds
    // the exception on its own side.
    try {
        *out = tavrin::connect_mysql(*address, *user, *password, read_timeout);
        return true;
    } catch (const tavrin::MySqlError& e) {
        *error = e.error;
        return false;
    }
}

// the entry points have the types their users call them by
static_assert(std::is_same_v<decltype(&tavrin_mysql_open), tavrin::mysql_module::OpenFn>);
