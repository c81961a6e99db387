#pragma once

#include "persistence/DatabaseMigrator.h"
#include "persistence/DatabasePool.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kestrune {

// The application's one SQLite database, opened and brought up to date on construction.
class AppDatabase {
public:
    static constexpr auto fileName = "kestrune.db";
    static constexpr auto recoveryFileName = "Kestrune-Recovery.sqlite";

    // What opening did to the file at its path.
    struct OpenReport {
        bool changedFile = false; // switched to the write-ahead log, or migrations committed
        QString setAside; // the 0-byte file's new name, when it was set aside
        bool setAsideLog = false; // …with a log that still held writes
    };

    // Opens the file at `path`, creating it when missing. Before anything is written into an
    // existing file it is read without writing: it must be SQLite's, carry no other program's
    // mark and hold no tables but Kestrune's (DatabaseError SQLITE_NOTADB otherwise); when it is
    // to be switched to the write-ahead log or migrated, it must also read whole (SQLITE_CORRUPT
    // otherwise). Only then is it switched and migrated, each migration in one transaction. A
    // file found damaged by an earlier process (its "-damaged" mark) is refused as damaged. A
    // file of 0 bytes is first renamed, with its -wal and -shm, to
    // "<name>.empty-<yyyyMMdd-HHmmss>", so a new database starts in its place and nothing is
    // deleted. Throws DatabaseError with the first failure met.
    explicit AppDatabase(const QString &path);
    AppDatabase(const QString &path, OpenReport &report);
    ~AppDatabase();

    // The process-wide instance: kestrune.db in the application-support folder, or the
    // recovery file beside it. Made once, on first use, from whichever thread gets there first.
    static std::shared_ptr<AppDatabase> shared();

    struct Opening {
        std::shared_ptr<AppDatabase> database; // null when nothing could be opened
        QString primaryError;
        QString recoveryError;
        bool primaryBusy = false; // the primary file stayed locked by another connection
        bool primaryDamaged = false; // it is no database, or failed its check
        bool primaryForeign = false; // it is another program's database
        bool primaryChanged = false; // opening had changed it before it failed
    };
    // The opening behind shared(), made once on first use. When it holds no database the
    // application cannot go on: launchFailure() says why in the user's words.
    static const Opening &sharedOpening();
    static QString launchFailure(const Opening &opening, const QString &folder);

    // Opens kestrune.db in `folder`; when that file truly cannot be opened (not merely busy),
    // opens the recovery file beside it instead and leaves the primary file untouched.
    static Opening openInFolder(const QString &folder);

    // The migrations of the schema, in the order they apply.
    static QList<Migration> migrations();

    DatabasePool &dbPool() { return *m_pool; }
    QString path() const { return m_pool->path(); }
    // Stops the check, then see DatabasePool::close().
    void close();

    // The whole-file check (DatabaseCheck) is due after a launch that did not end cleanly (the
    // write-ahead log was left behind) and otherwise once a week. It runs on a thread and a
    // read-only connection of its own; damage it finds is handled as damage met anywhere else
    // (see onDamage). Returns whether a check was started.
    bool startCheckIfDue();
    bool isCheckDue() const { return m_checkDue; }
    // Blocks until a started check has ended (tests, and close()).
    void waitForCheck();

    // Damage met in the file, by the check or by any read or write: every later write is
    // refused, the file is marked (a "-damaged" file beside it) so that the next launch goes
    // to the recovery database, and `handler` hears the reason once, on the thread that met
    // it. A handler set after the damage hears of it at once.
    void onDamage(std::function<void(const QString &reason)> handler);
    // The sentence that tells the user of damage found while running.
    static QString damageWarning(const QString &path, const QString &reason);
    static QString damageMarkPath(const QString &path);

    template <typename Work> auto read(Work &&work) { return m_pool->read(std::forward<Work>(work)); }
    template <typename Work> auto write(Work &&work) { return m_pool->write(std::forward<Work>(work)); }

    // Set on the recovery database (the sentence that tells the user their data is elsewhere
    // and where the original lies), and on a file that can only be read.
    QString warning() const { return m_warning; }

private:
    void runCheck();

    std::unique_ptr<DatabasePool> m_pool;
    QString m_warning;
    bool m_checkDue = false;
    std::atomic<bool> m_stopCheck {false};
    std::thread m_checkThread;
};

} // namespace kestrune
