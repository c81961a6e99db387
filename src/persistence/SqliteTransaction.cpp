#include "persistence/SqliteTransaction.h"

namespace kestrune {

SqliteTransaction::SqliteTransaction(SqliteConnection &connection, Kind kind)
    : m_connection(connection)
{
    // A writer takes the write lock at once: a deferred transaction that writes later fails
    // at once when another connection wrote meanwhile, without waiting for the busy time-out.
    m_connection.prepare(kind == Kind::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"))
        .execute();
}

SqliteTransaction::~SqliteTransaction()
{
    if (!m_open || !m_connection.inTransaction())
        return;
    try {
        m_connection.prepare(QStringLiteral("ROLLBACK")).execute();
    } catch (...) {
        // SQLite has already rolled back when a statement failed hard; nothing more to undo.
    }
}

void SqliteTransaction::commit()
{
    m_connection.prepare(QStringLiteral("COMMIT")).execute();
    m_open = false;
}

} // namespace kestrune
