#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune {

class SqliteConnection;

struct Migration {
    QString name;
    QStringList statements;
};

// Applies named migrations in order, each at most once, each in its own transaction with
// foreign-key enforcement off and a foreign-key check before it commits, of every table the
// migration changed and every table that refers to one of them.
// Names it does not know (from a newer build) are left alone; nothing is ever erased.
class DatabaseMigrator {
public:
    static constexpr auto bookkeepingTable = "schema_migrations";
    // What the file's header holds from its first migration on ("Kest"), so that it can be
    // told from another program's SQLite file.
    static constexpr int applicationId = 0x4b657374;

    explicit DatabaseMigrator(QList<Migration> migrations);

    // Runs on `writer` outside any transaction. A failed migration is rolled back and its
    // error thrown; migrations committed before it stay applied, and `committed` (when given)
    // counts them either way. Nothing is written for a file that is up to date.
    void migrate(SqliteConnection &writer, int *committed = nullptr) const;

    // The registered migrations not yet in the bookkeeping of the file open on `connection`.
    QStringList pending(SqliteConnection &connection) const;

    static QStringList appliedMigrations(SqliteConnection &connection);

private:
    void apply(SqliteConnection &writer, const Migration &migration) const;

    QList<Migration> m_migrations;
};

} // namespace kestrune
