#include "persistence/DatabaseMigrator.h"

#include "core/DatabaseError.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteTransaction.h"

#include <QSet>
#include <sqlite3.h>

namespace kestrune {

namespace {

const QString kBookkeeping = QString::fromLatin1(DatabaseMigrator::bookkeepingTable);

bool isApplied(SqliteConnection &connection, const QString &name)
{
    SqliteStatement statement
        = connection.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE identifier = ?").arg(kBookkeeping));
    statement.bind(1, name);
    return statement.step();
}

// Collects the tables that a migration's statements write, create, alter or drop, from SQLite's
// own authorisation of each statement as it is prepared.
int collectTables(void *tables, int action, const char *first, const char *second, const char *, const char *)
{
    const char *table = nullptr;
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
        table = first;
        break;
    case SQLITE_ALTER_TABLE:
        table = second;
        break;
    default:
        break;
    }
    if (table && qstrncmp(table, "sqlite_", 7) != 0)
        static_cast<QSet<QString> *>(tables)->insert(QString::fromUtf8(table));
    return SQLITE_OK;
}

// The tables whose references a migration can have broken: those it changed, and those whose
// references point into them. A table neither touches is as it was, and is not read: a file of
// a gigabyte of messages is not read whole to add a column to another table.
QStringList tablesToCheck(SqliteConnection &connection, const QSet<QString> &touched)
{
    QStringList tables;
    SqliteStatement all = connection.prepare(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
    while (all.step()) {
        const QString table = all.text(0);
        bool check = touched.contains(table);
        SqliteStatement keys = connection.prepare(QStringLiteral("PRAGMA foreign_key_list(\"%1\")").arg(table));
        while (!check && keys.step())
            check = touched.contains(keys.text(2));
        if (check)
            tables.append(table);
    }
    return tables;
}

void checkForeignKeys(SqliteConnection &connection, const QString &migration, const QSet<QString> &touched)
{
    for (const QString &table : tablesToCheck(connection, touched)) {
        SqliteStatement check = connection.prepare(QStringLiteral("PRAGMA foreign_key_check(\"%1\")").arg(table));
        if (!check.step())
            continue;
        // Columns: table, rowid, referenced table, constraint index.
        throw DatabaseError(SQLITE_CONSTRAINT,
            QStringLiteral("SQLite error 19: FOREIGN KEY constraint violation after migration %1: "
                           "table %2 row %3 references a missing row of %4")
                .arg(migration, check.text(0), check.text(1), check.text(2)));
    }
}

} // namespace

DatabaseMigrator::DatabaseMigrator(QList<Migration> migrations)
    : m_migrations(std::move(migrations))
{
}

QStringList DatabaseMigrator::appliedMigrations(SqliteConnection &connection)
{
    const QVariant exists = connection.scalar(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '%1'").arg(kBookkeeping));
    if (exists.isNull())
        return {};
    QStringList names;
    SqliteStatement statement = connection.prepare(QStringLiteral("SELECT identifier FROM %1").arg(kBookkeeping));
    while (statement.step())
        names.append(statement.text(0));
    return names;
}

QStringList DatabaseMigrator::pending(SqliteConnection &connection) const
{
    const QStringList applied = appliedMigrations(connection);
    QStringList names;
    for (const Migration &migration : m_migrations) {
        if (!applied.contains(migration.name))
            names.append(migration.name);
    }
    return names;
}

void DatabaseMigrator::migrate(SqliteConnection &writer, int *committed) const
{
    // Reading first keeps an up-to-date file from taking the write lock at every launch.
    const QStringList toApply = pending(writer);
    for (const Migration &migration : m_migrations) {
        if (!toApply.contains(migration.name))
            continue;
        apply(writer, migration);
        if (committed)
            ++*committed;
    }
}

void DatabaseMigrator::apply(SqliteConnection &writer, const Migration &migration) const
{
    // Enforcement can only be switched outside a transaction. While it is off, dropping a
    // table does not fire the actions of the tables that reference it.
    writer.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    try {
        SqliteTransaction transaction(writer, SqliteTransaction::Kind::Immediate);
        // The bookkeeping and the mark of the file come with the first migration, in its
        // transaction: a file that fails it is left without either.
        writer.execute(
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (identifier TEXT NOT NULL PRIMARY KEY)").arg(kBookkeeping));
        if (writer.scalar(QStringLiteral("PRAGMA application_id")).toInt() == 0)
            writer.execute(QStringLiteral("PRAGMA application_id = %1").arg(applicationId));
        // Another process may have applied it since the list was read.
        if (!isApplied(writer, migration.name)) {
            QSet<QString> touched;
            sqlite3_set_authorizer(writer.handle(), &collectTables, &touched);
            try {
                for (const QString &statement : migration.statements)
                    writer.execute(statement);
            } catch (...) {
                sqlite3_set_authorizer(writer.handle(), nullptr, nullptr);
                throw;
            }
            sqlite3_set_authorizer(writer.handle(), nullptr, nullptr);
            SqliteStatement record
                = writer.prepare(QStringLiteral("INSERT INTO %1 (identifier) VALUES (?)").arg(kBookkeeping));
            record.bind(1, migration.name).execute();
            checkForeignKeys(writer, migration.name, touched);
        }
        transaction.commit();
    } catch (...) {
        try {
            writer.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        } catch (...) {
            // The migration's own error is the one worth reporting.
        }
        throw;
    }
    writer.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

} // namespace kestrune
