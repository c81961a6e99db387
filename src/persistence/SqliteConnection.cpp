/*
 * Opens an SQLite file, hands out prepared statements and turns failures into DatabaseError.
 * Compiled statements circulate: prepare() takes one out of the idle map or compiles it, and the
 * SqliteStatement's destructor returns it through giveBack(). Statements hold a pointer to their
 * connection, so they must be destroyed before it. No mutex guards the handle, so callers must
 * keep to one thread at a time.
 */
#include "persistence/SqliteConnection.h"

#include "core/DatabaseError.h"

#include <QFile>
#include <sqlite3.h>

namespace kestrune {

SqliteConnection::SqliteConnection(const QString &path, OpenMode mode, const char *vfs)
    : m_path(path)
{
    int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, vfs);
    if (rc != SQLITE_OK) {
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite usually sets the handle even when opening fails, and the destructor does not run
        // for a constructor that throws, so it is closed here. The message had to be copied first,
        // as it belongs to the handle.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DatabaseError(
            rc & 0xff, QStringLiteral("SQLite error %1: %2 - while opening %3").arg(rc & 0xff).arg(message, path));
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
}

SqliteConnection::~SqliteConnection()
{
    for (sqlite3_stmt *statement : std::as_const(m_idle))
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

// Extended codes keep the primary code in the low byte: 517 (busy snapshot) & 0xff gives 5 (busy).
// Call this before any other SQLite call that could replace the connection's message.
void SqliteConnection::fail(int rc, const QString &sql) const
{
    const int primary = rc & 0xff;
    QString message = QStringLiteral("SQLite error %1: %2").arg(primary).arg(QString::fromUtf8(sqlite3_errmsg(m_db)));
    if (!sql.isEmpty())
        message += QStringLiteral(" - while executing `%1`").arg(sql);
    throw DatabaseError(primary, message);
}

void SqliteConnection::execute(const QString &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK)
        fail(rc, sql);
}

SqliteStatement SqliteConnection::prepare(const QString &sql)
{
    const auto idle = m_idle.find(sql);
    if (idle != m_idle.end()) {
        sqlite3_stmt *statement = idle.value();
        // Taking the entry out gives the statement a single user; a nested prepare() of the same
        // text finds nothing and compiles its own.
        m_idle.erase(idle);
        return SqliteStatement(*this, statement, sql);
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const int rc
        = sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    if (!statement) // only white space or a comment
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("SQLite error 21: empty statement `%1`").arg(sql));
    return SqliteStatement(*this, statement, sql);
}

QVariant SqliteConnection::scalar(const QString &sql)
{
    SqliteStatement statement = prepare(sql);
    return statement.step() ? statement.value(0) : QVariant();
}

qint64 SqliteConnection::changes() const
{
    return sqlite3_changes64(m_db);
}

bool SqliteConnection::inTransaction() const
{
    // Autocommit is off between BEGIN and the COMMIT or ROLLBACK, so 0 means a transaction is
    // open.
    return sqlite3_get_autocommit(m_db) == 0;
}

void SqliteConnection::giveBack(const QString &key, sqlite3_stmt *statement)
{
    // A second statement for the same text (a nested use) is simply dropped.
    if (m_idle.contains(key)) {
        sqlite3_finalize(statement);
        return;
    }
    m_idle.insert(key, statement);
}

} // namespace kestrune
