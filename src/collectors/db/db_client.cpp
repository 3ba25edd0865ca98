/*
 * Opens and tests database sessions from a task's stored connection settings, with one client
 * class per kind of server. connect leaves the session in the shared connection member, where the
 * caller executes statements until close drops it. test_connect works on a session of its own and
 * never touches that member. Failures arriving as standard exceptions become a log line and a
 * false result, so callers check the return value.
 */
#include "collectors/db/db_client.h"

#include "collectors/db/mysql_connection.h"
#include "collectors/db/oracle_connection.h"
#include "model/crypt.h"
#include "util/exception.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const std::vector<std::pair<int, std::string>>& db_type_phraseology()
{
    static const std::vector<std::pair<int, std::string>> dict = {
        {DBTypeOracle, "Oracle"}, {DBTypeSQLServer, "SQL Server"}, {DBTypeMySQL, "MySQL"}};
    return dict;
}

std::string db_type_text(int type) { return text_of(db_type_phraseology(), type); }

// The new client carries its own db_type: an unknown number such as 7 yields an Oracle client
// whose db_type is 0. Address, user and password start empty.
DBClientPtr db_type_map(int type)
{
    switch (type) {
    case DBTypeSQLServer: return std::make_shared<DBClientSQLServer>();
    case DBTypeMySQL: return std::make_shared<DBClientMySQL>();
    default: return std::make_shared<DBClientOracle>();
    }
}

static FieldTable client_fields()
{
    return Fields<DBClient>()
        .text("address", &DBClient::address)
        .text("user", &DBClient::user)
        .secret("password", &DBClient::password)
        .integer("db_type", &DBClient::db_type);
}

const FieldTable& DBClient::field_table()
{
    static const FieldTable t = client_fields();
    return t;
}
// The kinds share the base's table object, so a field added to one subclass stays out of it until
// that class builds its own.
const FieldTable& DBClientOracle::field_table() { return DBClient::field_table(); }
const FieldTable& DBClientSQLServer::field_table() { return DBClient::field_table(); }
const FieldTable& DBClientMySQL::field_table() { return DBClient::field_table(); }

bool DBClient::connect() { return false; }
bool DBClient::test_connect() { return false; }
void DBClient::close() { connection.reset(); }

// --- Oracle -----------------------------------------------------------------------------

bool DBClientOracle::connect()
{
    try {
        // Assigned only once the open succeeds: if it throws, connection keeps its former value.
        connection = open_oracle(user, Crypt::decrypt_for_login(password), address);
        TLOG_INFO(format("连接服务器成功: {}@{}", user, address));
        return true;
    } catch (const OracleError& e) {
        // 1017 is Oracle's ORA-01017, a rejected user name or password; other codes are logged
        // with the address and the server's text.
        if (e.error.code == 1017) TLOG_ERROR("无效的用户名和密码!");
        else TLOG_ERROR(format("连接数据库[{}]失败！{}", address, e.what()));
    } catch (const std::exception& e) {
        TLOG_ERROR(format("连接数据库[{}]失败！{}", address, e.what()));
    }
    return false;
}

bool DBClientOracle::test_connect()
{
    try {
        auto conn = open_oracle(user, Crypt::decrypt_for_login(password), address);
        // DUAL is Oracle's built-in one-row table, so the probe needs no table of the operator's.
        // The local session is released on return.
        conn->execute("SELECT 1 FROM DUAL");
        return true;
    } catch (const OracleError& e) {
        if (e.error.code == 1017) TLOG_ERROR("无效的用户名和密码");
        TLOG_ERROR(e.what());
    } catch (const std::exception& e) {
        TLOG_ERROR(e.what());
    }
    return false;
}

void DBClientOracle::close()
{
    try {
        connection.reset();
    } catch (const std::exception& e) {
        TLOG_ERROR(std::string("Cloas oracle connect failure!") + e.what());
    }
}

// --- SQL Server: selectable and stored, no connection -----------------------------------

bool DBClientSQLServer::connect()
{
    // FilterDB::run stops at this false, so connection is never used while null.
    TLOG_ERROR(format("连接数据库[{}]失败！{}", address, "不支持SQL Server数据库"));
    return false;
}

bool DBClientSQLServer::test_connect()
{
    TLOG_ERROR("不支持SQL Server数据库");
    return false;
}

// --- MySQL ------------------------------------------------------------------------------

bool DBClientMySQL::connect()
{
    try {
        connection = open_mysql(address, user, Crypt::decrypt_for_login(password), mysql_read_timeout());
        return true;
    } catch (const std::exception& e) {
        // Unlike Oracle, a rejected login has no message of its own here; the exception's text
        // tells the cause.
        TLOG_ERROR(std::string("connect mysql error: ") + e.what());
        return false;
    }
}

bool DBClientMySQL::test_connect()
{
    try {
        auto conn = open_mysql(address, user, Crypt::decrypt_for_login(password), mysql_read_timeout());
        conn->execute("SELECT 1");
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR(e.what());
        return false;
    }
}

void DBClientMySQL::close() { connection.reset(); }

}  // namespace tavrin
