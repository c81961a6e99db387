#pragma once

#include "persistence/DatabaseMigrator.h"
#include "persistence/DatabaseOpenProgress.h"
#include "persistence/DatabasePool.h"
#include "persistence/DatabaseSalvage.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class DatabaseCheckRunner;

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
    // to be switched to the write-ahead log or migrated, it is also read whole once
    // (DatabaseCheck; SQLITE_CORRUPT when it fails), which counts as the file's check. Only then
    // is it switched and migrated, each migration in one transaction. A file whose damage mark
    // still matches it is refused as damaged; one that changed since it was marked is read whole
    // again, and its mark goes when it reads whole. A file of 0 bytes is first renamed, with its
    // -wal and -shm, to "<name>.empty-<yyyyMMdd-HHmmss>", so a new database starts in its place
    // and nothing is deleted. `progress` hears of the whole-file reads and the migrations and
    // can stop a read (Stopped is thrown, nothing changed). Throws DatabaseError with the first
    // failure met.
    explicit AppDatabase(const QString &path);
    AppDatabase(const QString &path, OpenReport &report, const DatabaseOpenProgress *progress = nullptr);

    // Thrown when the opening was asked to stop before it had changed anything.
    struct Stopped { };
    ~AppDatabase();

    // The process-wide instance: kestrune.db in the application-support folder, or the
    // recovery file beside it. Made once, on first use, from whichever thread gets there first.
    static std::shared_ptr<AppDatabase> shared();

    struct Opening {
        std::shared_ptr<AppDatabase> database; // null when nothing could be opened
        QString primaryError;
        QString recoveryError;
        bool primaryBusy = false; // the primary file stayed locked by another connection
        bool locksRefused = false; // its filesystem refuses file locks: no connection can ever take one
        QString lockRefusal; // then the system's words for it
        bool primaryDamaged = false; // it is no database, or failed its check
        bool primaryForeign = false; // it is another program's database
        bool primaryChanged = false; // opening had changed it before it failed
        bool stopped = false; // asked to stop while it read or copied the file; nothing changed
        // A damaged file of ours was replaced by a fresh one holding what could be read.
        std::optional<DatabaseSalvage::Report> recovered;
        QString damagedFileKeptAs;
        bool recoveryNeedsSpace = false; // the disk was too full to make the fresh file
    };
    // The opening behind shared(), made once, by the first call (the launch makes it on a thread
    // of its own with `progress`; later calls wait for it and get the same). When it holds no
    // database the application cannot go on: launchFailure() says why in the user's words.
    static const Opening &sharedOpening(const DatabaseOpenProgress *progress = nullptr);
    static QString launchFailure(const Opening &opening, const QString &folder);

    // Opens kestrune.db in `folder`. A damaged one of Kestrune's is replaced by a fresh file
    // holding every row that could still be read, and kept beside it (DatabaseRecovery). When
    // the file is no database of Kestrune's or truly cannot be opened (not merely busy), the
    // recovery file beside it is opened instead and the primary file left untouched.
    static Opening openInFolder(const QString &folder, const DatabaseOpenProgress *progress = nullptr);

    // The migrations of the schema, in the order they apply.
    static QList<Migration> migrations();

    DatabasePool &dbPool() { return *m_pool; }
    QString path() const { return m_pool->path(); }
    // Stops the check at once, whatever it is reading, then see DatabasePool::close().
    void close();

    // The whole-file check (DatabaseCheck) is due after a launch that did not end cleanly (the
    // write-ahead log was left behind) and otherwise once a week, unless the opening read the
    // file whole. It runs off the launch (DatabaseCheckRunner), begins `after` a while (the
    // launch reads first); damage it finds is handled as damage met anywhere else (see
    // onDamage). Returns whether a check was started.
    [[nodiscard]] bool startCheckIfDue(std::chrono::milliseconds after = {});
    bool isCheckDue() const { return m_checkDue; }
    // Blocks until a started check has ended (tests, and close()).
    void waitForCheck();

    // Damage met in the file, by the check or by any read or write: every later write is
    // refused, nothing more is folded from the log into the file, the file is marked as it is
    // (DamageMark) so that the next launch recovers it, and `handler` hears the reason once, on
    // the thread that met it. A handler set after the damage hears of it at once.
    void onDamage(std::function<void(const QString &reason)> handler);
    static QString damageMarkPath(const QString &path);

    template <typename Work> auto read(Work &&work) { return m_pool->read(std::forward<Work>(work)); }
    template <typename Work> auto write(Work &&work) { return m_pool->write(std::forward<Work>(work)); }

    // Set on the recovery database (the sentence that tells the user their data is elsewhere
    // and where the original lies), and on a fresh file that replaced a damaged one.
    QString warning() const { return m_warning; }
    // The file can only be read: every write is refused.
    bool isReadOnly() const { return m_readOnly; }
    // The empty file's new name, when it was set aside with a log that still held writes.
    QString setAsideWithLog() const { return m_setAsideWithLog; }

private:
    // Puts a fresh file holding what can be read in the place of the damaged primary one; false
    // when that failed for another reason than a full disk (the recovery file is used then).
    static bool recoverPrimary(Opening &opening, const QString &primary, const QString &reason, bool whileInUse,
        const DatabaseOpenProgress *progress);
    void stopCheck();
    void markDamaged(const QString &reason);

    std::unique_ptr<DatabasePool> m_pool;
    QString m_warning;
    bool m_readOnly = false;
    QString m_setAsideWithLog;
    bool m_checkDue = false;
    std::unique_ptr<DatabaseCheckRunner> m_check;
    std::atomic<bool> m_marked {false};
};

} // namespace kestrune
