#pragma once

#include "persistence/DatabaseMigrator.h"
#include "persistence/DatabasePool.h"

#include <QString>
#include <memory>

namespace kestrune {

// The application's one SQLite database, opened and brought up to date on construction.
class AppDatabase {
public:
    static constexpr auto fileName = "kestrune.db";
    static constexpr auto recoveryFileName = "Kestrune-Recovery.sqlite";

    // Opens the file at `path`, creating it when missing, checks it (SQLite's quick check,
    // within a few seconds) and applies every pending migration; a file that fails the check
    // throws with SQLITE_CORRUPT and nothing is written into it. A file of 0 bytes is first renamed, with its -wal and
    // -shm, to
    // "<name>.empty-<yyyyMMdd-HHmmss>", so a new database starts in its place and nothing is
    // deleted. Throws DatabaseError with the first failure met.
    explicit AppDatabase(const QString &path);

    // The process-wide instance: kestrune.db in the application-support folder, or the
    // recovery file beside it. Made once, on first use, from whichever thread gets there first.
    static std::shared_ptr<AppDatabase> shared();

    struct Opening {
        std::shared_ptr<AppDatabase> database; // null when nothing could be opened
        QString primaryError;
        QString recoveryError;
        bool primaryBusy = false; // the primary file stayed locked by another connection
        bool primaryDamaged = false; // it is no database, or failed its check
    };
    // Opens kestrune.db in `folder`; when that file truly cannot be opened (not merely busy),
    // opens the recovery file beside it instead and leaves the primary file untouched.
    static Opening openInFolder(const QString &folder);

    // The migrations of the schema, in the order they apply.
    static QList<Migration> migrations();

    DatabasePool &dbPool() { return *m_pool; }
    QString path() const { return m_pool->path(); }
    // See DatabasePool::close().
    void close() { m_pool->close(); }

    template <typename Work> auto read(Work &&work) { return m_pool->read(std::forward<Work>(work)); }
    template <typename Work> auto write(Work &&work) { return m_pool->write(std::forward<Work>(work)); }

    // Set on the recovery database (the sentence that tells the user their data is elsewhere
    // and where the original lies), and on a file that can only be read.
    QString warning() const { return m_warning; }

private:
    std::unique_ptr<DatabasePool> m_pool;
    QString m_warning;
};

} // namespace kestrune
