#pragma once
// Connection settings of a DB task and the three kinds of database server.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collectors/db/db_connection.h"
#include "model/serialize.h"

namespace tavrin {

enum DBType : int {
    DBTypeOracle = 0,
    DBTypeSQLServer = 1,
    DBTypeMySQL = 2,
};

// Display texts of the kinds, in the order of the dialog's choice.
const std::vector<std::pair<int, std::string>>& db_type_phraseology();
std::string db_type_text(int type);

class DBClient : public Record {
    TAVRIN_RECORD(DBClient)
public:
    std::string address;
    std::string user;
    std::string password;  // protected form
    int db_type = DBTypeOracle;

    // Not serialized: the open connection, between connect and close.
    std::shared_ptr<DBConnection> connection;

    // Opens the connection; false (with the kind's error line) on failure.
    virtual bool connect();
    // Tries a connection and closes it again.
    virtual bool test_connect();
    virtual void close();
};

class DBClientOracle : public DBClient {
    TAVRIN_RECORD(DBClientOracle)
public:
    bool connect() override;
    bool test_connect() override;
    void close() override;
};

class DBClientSQLServer : public DBClient {
    TAVRIN_RECORD(DBClientSQLServer)
public:
    DBClientSQLServer() { db_type = DBTypeSQLServer; }
    bool connect() override;
    bool test_connect() override;
};

class DBClientMySQL : public DBClient {
    TAVRIN_RECORD(DBClientMySQL)
public:
    DBClientMySQL() { db_type = DBTypeMySQL; }
    bool connect() override;
    bool test_connect() override;
    void close() override;
};

using DBClientPtr = std::shared_ptr<DBClient>;

// The client class of a kind; Oracle for any value the table lacks.
DBClientPtr db_type_map(int type);

}  // namespace tavrin
