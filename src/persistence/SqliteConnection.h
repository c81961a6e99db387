#pragma once

#include "persistence/SqliteStatement.h"

#include <QHash>
#include <QString>

struct sqlite3;

namespace kestrune {

// One connection to an SQLite file, used by one thread at a time. Every failure throws
// DatabaseError with SQLite's primary result code.
class SqliteConnection {
public:
    // ReadOnly never writes into the file, not even to roll back a journal left behind.
    enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

    // How long a statement waits for a lock held by another connection before it fails busy.
    static constexpr int busyTimeoutMs = 5000;

    // `vfs` names a registered SQLite VFS other than the default.
    explicit SqliteConnection(
        const QString &path, OpenMode mode = OpenMode::ReadWriteCreate, const char *vfs = nullptr);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    QString path() const { return m_path; }

    // Runs one or more statements that take no parameters.
    void execute(const QString &sql);
    // A statement for `sql`, reused from the cache when an idle one is there.
    SqliteStatement prepare(const QString &sql);
    // The first column of the first row, or a null variant when there is no row.
    QVariant scalar(const QString &sql);

    // Rows changed by the latest INSERT, UPDATE or DELETE.
    qint64 changes() const;
    bool inTransaction() const;

    sqlite3 *handle() const { return m_db; }

    // The error for result code `rc` with the connection's own message.
    [[noreturn]] void fail(int rc, const QString &sql = QString()) const;

private:
    friend class SqliteStatement;
    void giveBack(const QString &key, sqlite3_stmt *statement);

    QString m_path;
    sqlite3 *m_db = nullptr;
    QHash<QString, sqlite3_stmt *> m_idle;
};

} // namespace kestrune
