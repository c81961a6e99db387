/*
 * Builds and runs the SQL for the sessions table on a connection the caller supplies, so several
 * calls can share one transaction. Reads take their column list from
 * ConversationSession::columns() and pass each row to decodeRow(), while inserts pair the same
 * list with encodeRow(). Statements come from the connection's cache and return to it when the
 * local or temporary object ends.
 */
#include "persistence/SessionStore.h"

#include "core/StoredValues.h"
#include "persistence/SqliteConnection.h"

namespace kestrune {

namespace {

// Naming the columns instead of selecting `*` fixes the order of the values that decodeRow()
// receives, whatever the order in the table.
const QString &selectColumns()
{
    static const QString sql
        = QStringLiteral("SELECT %1 FROM sessions").arg(ConversationSession::columns().join(QStringLiteral(", ")));
    return sql;
}

QList<ConversationSession> readSessions(SqliteStatement &statement)
{
    QList<ConversationSession> sessions;
    while (statement.step())
        sessions.append(ConversationSession::decodeRow(statement.row()));
    return sessions;
}

} // namespace

SessionStore::SessionStore(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

void SessionStore::save(const ConversationSession &session, SqliteConnection &db) const
{
    // The eight placeholders must match the number of names in columns() and of values in
    // encodeRow(); a new column needs a change here too. A plain INSERT never updates a row that
    // is already there.
    static const QString sql = QStringLiteral("INSERT INTO sessions (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                                   .arg(ConversationSession::columns().join(QStringLiteral(", ")));
    db.prepare(sql).bindAll(session.encodeRow()).execute();
}

QList<ConversationSession> SessionStore::fetchAll(bool includeArchived, SqliteConnection &db) const
{
    static const QString all = selectColumns() + QStringLiteral(" ORDER BY updatedAt DESC");
    static const QString active = selectColumns() + QStringLiteral(" WHERE isArchived = 0 ORDER BY updatedAt DESC");
    SqliteStatement statement = db.prepare(includeArchived ? all : active);
    return readSessions(statement);
}

QList<ConversationSession> SessionStore::fetchRecent(qint64 limit, SqliteConnection &db) const
{
    // SQLite reads a negative LIMIT as no limit, so -1 would return every unarchived session
    // without this check.
    if (limit <= 0)
        return {};
    static const QString sql
        = selectColumns() + QStringLiteral(" WHERE isArchived = 0 ORDER BY updatedAt DESC LIMIT ?");
    SqliteStatement statement = db.prepare(sql);
    statement.bind(1, limit);
    return readSessions(statement);
}

// Renaming also renews updatedAt, which moves the session up in the lists sorted by it. An unknown
// id changes no row and raises no error.
void SessionStore::updateTitle(const QUuid &sessionId, const QString &title, SqliteConnection &db) const
{
    db.prepare(QStringLiteral("UPDATE sessions SET title = ?, updatedAt = ? WHERE id = ?"))
        .bind(1, title)
        .bind(2, StoredValues::dateText(StoredValues::now()))
        .bind(3, StoredValues::uuidText(sessionId))
        .execute();
}

void SessionStore::touch(const QUuid &sessionId, SqliteConnection &db) const
{
    db.prepare(QStringLiteral("UPDATE sessions SET updatedAt = ? WHERE id = ?"))
        .bind(1, StoredValues::dateText(StoredValues::now()))
        .bind(2, StoredValues::uuidText(sessionId))
        .execute();
}

bool SessionStore::contains(const QUuid &sessionId, SqliteConnection &db) const
{
    // Selecting a constant is enough, because only the presence of a row matters; archived
    // sessions count as well.
    SqliteStatement statement = db.prepare(QStringLiteral("SELECT 1 FROM sessions WHERE id = ?"));
    statement.bind(1, StoredValues::uuidText(sessionId));
    return statement.step();
}

void SessionStore::deleteAll(SqliteConnection &db) const
{
    db.prepare(QStringLiteral("DELETE FROM sessions")).execute();
}

qint64 SessionStore::count(bool includeArchived, SqliteConnection &db) const
{
    return db
        .scalar(includeArchived ? QStringLiteral("SELECT COUNT(*) FROM sessions")
                                : QStringLiteral("SELECT COUNT(*) FROM sessions WHERE isArchived = 0"))
        .toLongLong();
}

} // namespace kestrune
