#pragma once

#include "persistence/SqliteConnection.h"

namespace kestrune {

// A transaction that rolls back unless commit() is reached.
class SqliteTransaction {
public:
    enum class Kind { Deferred, Immediate };

    SqliteTransaction(SqliteConnection &connection, Kind kind);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;

    void commit();

private:
    SqliteConnection &m_connection;
    bool m_open = true;
};

} // namespace kestrune
