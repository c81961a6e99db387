/*
 * Builds a big chat database quickly and can set one back to an older schema. The rows are
 * generated inside SQLite by recursive queries in a single transaction, so no message passes
 * through C++. Both functions end with a checkpoint that moves the write-ahead log into the main
 * file.
 */
#include "support/LargeHistory.h"

#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/SqliteConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrune::test {

void makeLargeHistory(const QString &path, int megabytes)
{
    if (QFile::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inserts below need the tables, so the database is opened once to create them and
        // closed before the bulk connection starts.
        AppDatabase database(path);
        database.close();
    }
    SqliteConnection db(path);
    // SQLite cannot switch to WAL inside a transaction, so BEGIN comes last. One transaction for
    // all rows avoids a commit per insert.
    db.execute(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; BEGIN"));
    db.execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
        "INSERT INTO sessions SELECT printf('%08X-0000-4000-8000-000000000000', i), 'Conversation ' || i, "
        "'anthropic', 'claude-sonnet-4-6', NULL, '2025-01-01 00:00:00.000', "
        "strftime('%Y-%m-%d %H:%M:%S', '2025-01-01', '+' || i || ' hours') || '.000', 0 FROM n"));
    // About 1.5 KB a message with its index entry.
    const qint64 messages = qint64(megabytes) * 680;
    // Row i belongs to conversation i % 50, which matches the session ids made above: row 53 goes
    // to conversation 3 and, being odd, is the assistant's. One megabyte gives 680 rows, i from 0
    // to 679.
    db.execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO messages SELECT printf('%08X-0000-4000-8000-%012X', i, i), "
        "printf('%08X-0000-4000-8000-000000000000', i % 50), CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
        "'[{\"type\":\"text\",\"text\":{\"text\":\"' || hex(randomblob(440)) || '\"}}]', "
        "strftime('%Y-%m-%d %H:%M:%S', '2024-01-01', '+' || i || ' seconds') || '.000', NULL FROM n")
                   .arg(messages - 1));
    db.execute(QStringLiteral("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
}

void toPreviousSchema(const QString &path)
{
    SqliteConnection db(path);
    // Dropping a column that does not exist is an error, so each drop depends on its migration
    // being recorded.
    const QStringList applied = DatabaseMigrator::appliedMigrations(db);
    if (applied.contains(QStringLiteral("v8_scheduled_task_zone")))
        db.execute(QStringLiteral("ALTER TABLE scheduled_tasks DROP COLUMN nextRunZone"));
    if (applied.contains(QStringLiteral("v9_task_step_undo_mode")))
        db.execute(QStringLiteral("ALTER TABLE task_steps DROP COLUMN undoMode; "
                                  "ALTER TABLE task_steps DROP COLUMN undoWrittenDigest"));
    db.execute(QStringLiteral("DELETE FROM schema_migrations WHERE identifier IN ('v8_scheduled_task_zone', "
                              "'v9_task_step_undo_mode'); PRAGMA wal_checkpoint(TRUNCATE)"));
    QFile::remove(DatabaseCheck::stampPath(path));
}

} // namespace kestrune::test
