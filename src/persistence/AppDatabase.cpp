#include "persistence/AppDatabase.h"

#include "core/AppConstants.h"
#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "core/WriteRefusal.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <sqlite3.h>

namespace kestrune {

namespace {

// How often an open that found the file locked is tried again; each try waits up to the
// busy time-out, so a lock is waited for about half a minute before opening gives up.
constexpr int kBusyRetries = 5;

const QString kCategory = QStringLiteral("Database");

bool isBusy(int code)
{
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

QString recoveryWarning(const QString &primary, const QString &why, bool changed)
{
    return QStringLiteral("Kestrune could not open its database at %1 (%2) and is using a recovery database for now. "
                          "Conversations and runs saved before are not shown; %3")
        .arg(primary, why,
            changed ? QStringLiteral("the original file is kept where it is, though Kestrune had begun to bring it up "
                                     "to date when opening failed.")
                    : QStringLiteral("the original file was left as it was."));
}

QString readOnlyWarning(const QString &path)
{
    return QStringLiteral("The database file %1 is read-only: new conversations, messages and runs cannot be saved "
                          "until it can be written again.")
        .arg(path);
}

QString setAsideWarning(const QString &path, const QString &aside)
{
    return QStringLiteral("Kestrune's database file %1 was empty, so a new one was started. The empty file and its "
                          "log, which still holds the latest conversations and replies, were kept as %2 and %2-wal; "
                          "nothing was deleted.")
        .arg(path, aside);
}

// Another program's SQLite file (or a file that is no Kestrune database at all): refused
// before anything is written into it.
class ForeignDatabase : public DatabaseError {
public:
    ForeignDatabase(const QString &why, const QString &path)
        : DatabaseError(SQLITE_NOTADB,
            QStringLiteral("SQLite error 26: the file is not Kestrune's database (%1) - %2").arg(why, path))
    {
    }
};

[[noreturn]] void throwDamaged(const QString &verdict, const QString &path)
{
    throw DatabaseError(SQLITE_CORRUPT,
        QStringLiteral("SQLite error 11: the database failed its check (%1) - %2").arg(verdict.left(200), path));
}

const QStringList &knownObjects()
{
    static const QStringList names {QStringLiteral("sessions"), QStringLiteral("messages"),
        QStringLiteral("scheduled_tasks"), QStringLiteral("task_runs"), QStringLiteral("task_steps"),
        QString::fromLatin1(DatabaseMigrator::bookkeepingTable), QStringLiteral("idx_messages_session"),
        QStringLiteral("idx_scheduled_tasks_next_run"), QStringLiteral("idx_task_runs_started"),
        QStringLiteral("idx_task_steps_run")};
    return names;
}

struct Inspection {
    bool exists = false; // a file with pages
    bool blank = true; // no schema at all
    bool wal = false;
};

// Reads what the file is without writing a byte into it: SQLite's header, no other program's
// mark, no tables but ours. A file about to be switched to the log or migrated must also read
// whole; one that is up to date is checked later, off the launch (AppDatabase::startCheckIfDue).
Inspection inspect(const QString &path, const DatabaseMigrator &migrator)
{
    Inspection found;
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        return found;
    found.exists = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseError(SQLITE_CANTOPEN,
            QStringLiteral("SQLite error 14: unable to open database file (%1) - %2").arg(file.errorString(), path));
    const QByteArray header = file.read(100);
    file.close();
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        throw DatabaseError(SQLITE_NOTADB, QStringLiteral("SQLite error 26: file is not a database - %1").arg(path));
    SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly);
    // Read through SQLite, which also sees a header still in the log.
    const qint64 applicationId = reader.scalar(QStringLiteral("PRAGMA application_id")).toLongLong();
    if (applicationId != 0 && applicationId != DatabaseMigrator::applicationId)
        throw ForeignDatabase(QStringLiteral("its header names another program"), path);
    if (reader.scalar(QStringLiteral("PRAGMA user_version")).toLongLong() != 0)
        throw ForeignDatabase(QStringLiteral("its header carries another program's version"), path);
    QStringList objects;
    {
        SqliteStatement statement
            = reader.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"));
        while (statement.step())
            objects.append(statement.text(0));
    }
    found.blank = objects.isEmpty();
    found.wal
        = reader.scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(u"wal", Qt::CaseInsensitive) == 0;
    if (found.blank)
        return found;
    if (!objects.contains(QString::fromLatin1(DatabaseMigrator::bookkeepingTable)))
        throw ForeignDatabase(QStringLiteral("it holds tables of another program"), path);
    QStringList registered;
    for (const Migration &migration : AppDatabase::migrations())
        registered.append(migration.name);
    const QStringList applied = DatabaseMigrator::appliedMigrations(reader);
    // A newer build may have added tables of its own; an older one knows no more than ours.
    const bool newer = std::any_of(
        applied.cbegin(), applied.cend(), [&registered](const QString &name) { return !registered.contains(name); });
    if (!newer) {
        for (const QString &name : std::as_const(objects)) {
            if (!knownObjects().contains(name))
                throw ForeignDatabase(QStringLiteral("it holds tables of another program"), path);
        }
    }
    if (found.wal && migrator.pending(reader).isEmpty())
        return found;
    const QString verdict = reader.scalar(QStringLiteral("PRAGMA quick_check(1)")).toString();
    if (verdict != QLatin1String("ok"))
        throwDamaged(verdict, path);
    if (const std::optional<QString> fault = DatabaseCheck::findDamage(reader))
        throwDamaged(*fault, path);
    return found;
}

QString describeError()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A database file cut to 0 bytes has lost its pages; its -wal may still hold the last writes.
// All three are kept under a new name, never deleted, and a fresh database takes the place.
void setAsideEmptyFile(const QString &path, AppDatabase::OpenReport &report)
{
    const QFileInfo file(path);
    if (!file.exists() || file.size() != 0)
        return;
    const QString aside
        = path + QStringLiteral(".empty-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QFileInfo log(path + QStringLiteral("-wal"));
    const bool logHeldWrites = log.exists() && log.size() > 0;
    // Without the main file moved, SQLite takes the empty file as a new database in place.
    if (!QFile::rename(path, aside))
        return;
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, aside + suffix);
    }
    report.setAside = aside;
    report.setAsideLog = logHeldWrites;
    DiagnosticLogger::warn(kCategory,
        QStringLiteral("Database file was 0 bytes; set it aside as ") + QFileInfo(aside).fileName()
            + QStringLiteral(" and created a new one"));
}

} // namespace

AppDatabase::AppDatabase(const QString &path)
    : AppDatabase(path, *std::make_unique<OpenReport>())
{
}

AppDatabase::AppDatabase(const QString &path, OpenReport &report)
{
    if (QFileInfo::exists(damageMarkPath(path))) {
        QFile mark(damageMarkPath(path));
        const QString reason
            = mark.open(QIODevice::ReadOnly) ? QString::fromUtf8(mark.read(400)).trimmed() : QStringLiteral("unknown");
        throwDamaged(QStringLiteral("found damaged while it was in use: ") + reason, path);
    }
    setAsideEmptyFile(path, report);
    // A log left behind means the last process did not end cleanly. Looked at before the file
    // is read: a reader makes the log when there is none.
    const std::optional<QDateTime> checked = DatabaseCheck::lastChecked(path);
    m_checkDue = QFileInfo::exists(path + QStringLiteral("-wal")) || !checked
        || checked->daysTo(QDateTime::currentDateTimeUtc()) >= DatabaseCheck::intervalDays;
    const DatabaseMigrator migrator(migrations());
    const Inspection found = inspect(path, migrator);

    DatabasePool::Configuration configuration;
    configuration.prepareStatements = {QStringLiteral("PRAGMA foreign_keys = ON")};
    m_pool = std::make_unique<DatabasePool>(path, configuration);
    report.changedFile = found.exists && !found.blank && !found.wal;
    bool readOnly = false;
    int committed = 0;
    try {
        m_pool->writeWithoutTransaction([&](SqliteConnection &writer) {
            migrator.migrate(writer, &committed);
            readOnly = sqlite3_db_readonly(writer.handle(), "main") == 1;
        });
    } catch (...) {
        report.changedFile = report.changedFile || (found.exists && !found.blank && committed > 0);
        throw;
    }
    if (readOnly) {
        m_warning = readOnlyWarning(path);
        DiagnosticLogger::warn(kCategory, QStringLiteral("Database file is read-only: ") + path);
    } else if (!report.setAside.isEmpty() && report.setAsideLog) {
        m_warning = setAsideWarning(path, report.setAside);
    }
}

AppDatabase::~AppDatabase()
{
    m_stopCheck = true;
    waitForCheck();
}

void AppDatabase::close()
{
    m_stopCheck = true;
    waitForCheck();
    m_pool->close();
}

void AppDatabase::waitForCheck()
{
    if (m_checkThread.joinable())
        m_checkThread.join();
}

bool AppDatabase::startCheckIfDue()
{
    if (!m_checkDue || m_checkThread.joinable())
        return false;
    m_checkThread = std::thread([this] { runCheck(); });
    return true;
}

void AppDatabase::runCheck()
{
    const QString path = m_pool->path();
    try {
        SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly);
        bool stopped = false;
        const std::optional<QString> fault = DatabaseCheck::findDamage(reader, &m_stopCheck, &stopped);
        if (fault) {
            DiagnosticLogger::error(kCategory, QStringLiteral("Database check found damage: ") + *fault);
            m_pool->reportDamage(*fault);
        } else if (!stopped) {
            DatabaseCheck::recordChecked(path);
        }
    } catch (...) {
        // Busy or unreadable for now: no verdict, and the check is due again next launch.
        DiagnosticLogger::warn(kCategory, QStringLiteral("Database check did not finish: ") + describeError());
    }
}

void AppDatabase::onDamage(std::function<void(const QString &)> handler)
{
    const QString path = m_pool->path();
    m_pool->setDamageHandler([path, handler = std::move(handler)](const QString &reason) {
        // The next launch goes to the recovery database instead of writing into this file.
        QFile mark(damageMarkPath(path));
        if (mark.open(QIODevice::WriteOnly | QIODevice::Truncate))
            mark.write(reason.left(400).toUtf8() + '\n');
        DiagnosticLogger::error(kCategory, QStringLiteral("Database is damaged, writes stopped: ") + reason);
        if (handler)
            handler(reason);
    });
}

QString AppDatabase::damageMarkPath(const QString &path)
{
    return path + QStringLiteral("-damaged");
}

QString AppDatabase::damageWarning(const QString &path, const QString &reason)
{
    return QStringLiteral("Kestrune found damage in its database at %1 (%2). To keep it from getting worse, nothing "
                          "more is saved into it from now on. Quit Kestrune and start it again to go on with a "
                          "recovery database; the damaged file is kept as it is, for repair.")
        .arg(path, reason.left(200));
}

const AppDatabase::Opening &AppDatabase::sharedOpening()
{
    static const Opening opening = [] {
        Opening made = openInFolder(AppConstants::appSupportDirectory());
        if (made.database)
            return made;
        if (made.primaryBusy) {
            DiagnosticLogger::error(
                kCategory, QStringLiteral("Database is locked by another process: ") + made.primaryError);
        } else {
            DiagnosticLogger::error(kCategory,
                QStringLiteral("Both primary and recovery databases failed to initialize. Primary: ")
                    + made.primaryError + QStringLiteral(" | Recovery: ") + made.recoveryError);
        }
        DiagnosticLogger::flush();
        return made;
    }();
    return opening;
}

std::shared_ptr<AppDatabase> AppDatabase::shared()
{
    const Opening &opening = sharedOpening();
    if (!opening.database) {
        // The application shows launchFailure() before it gets here; this is the last guard.
        qCritical().noquote() << "[Database] Kestrune cannot run without its database; see diagnostics.log.";
        std::exit(EXIT_FAILURE);
    }
    return opening.database;
}

QString AppDatabase::launchFailure(const Opening &opening, const QString &folder)
{
    const QString primary = folder + u'/' + QLatin1String(fileName);
    if (opening.primaryBusy)
        return QStringLiteral("Kestrune cannot start: its database %1 is locked by another program. Close the other "
                              "program, or wait for it to finish, and start Kestrune again.")
            .arg(primary);
    const QString error = opening.recoveryError.isEmpty() ? opening.primaryError : opening.recoveryError;
    const WriteRefusal::Kind kind = error.startsWith(QLatin1String("SQLite error 13")) ? WriteRefusal::Kind::DiskFull
                                                                                       : WriteRefusal::probe(primary);
    if (kind == WriteRefusal::Kind::DiskFull)
        return QStringLiteral("Kestrune cannot start: the disk that holds its folder %1 is full, so its database can "
                              "be neither brought up to date nor made anew. Free some space on it and start Kestrune "
                              "again; nothing was lost.")
            .arg(folder);
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir() || !info.isReadable() || !info.isWritable() || !info.isExecutable())
        return QStringLiteral("Kestrune cannot start: it cannot read and write its folder %1. Check that the folder "
                              "exists and belongs to you, then start Kestrune again.")
            .arg(folder);
    return QStringLiteral("Kestrune cannot start: neither its database %1 nor a recovery database beside it could "
                          "be opened (%2). The details are in %3.")
        .arg(primary, error.left(300), folder + QStringLiteral("/diagnostics.log"));
}

AppDatabase::Opening AppDatabase::openInFolder(const QString &folder)
{
    Opening opening;
    QDir().mkpath(folder); // a failure shows as the open's own error below
    const QString primary = folder + u'/' + QLatin1String(fileName);
    for (int attempt = 0;; ++attempt) {
        OpenReport report;
        try {
            opening.database = std::make_shared<AppDatabase>(primary, report);
            return opening;
        } catch (const ForeignDatabase &error) {
            opening.primaryError = error.message();
            opening.primaryBusy = false;
            opening.primaryForeign = true;
        } catch (const DatabaseError &error) {
            opening.primaryError = error.message();
            opening.primaryBusy = isBusy(error.code());
            opening.primaryDamaged = (error.code() & 0xff) == SQLITE_CORRUPT || (error.code() & 0xff) == SQLITE_NOTADB;
        } catch (const std::exception &error) {
            opening.primaryError = QString::fromUtf8(error.what());
            opening.primaryBusy = false;
        }
        opening.primaryChanged = opening.primaryChanged || report.changedFile;
        if (!opening.primaryBusy)
            break;
        // A file that another connection holds is in use, not broken: never swap it for the
        // recovery file.
        if (attempt == kBusyRetries)
            return opening;
        DiagnosticLogger::warn(kCategory, QStringLiteral("Database is busy, waiting: ") + opening.primaryError);
    }

    DiagnosticLogger::error(kCategory, QStringLiteral("Primary database init failed: ") + opening.primaryError);
    qWarning().noquote() << QStringLiteral("[Database] Primary database init failed: ") + opening.primaryError;

    const QString recovery = folder + u'/' + QLatin1String(recoveryFileName);
    try {
        opening.database = std::make_shared<AppDatabase>(recovery);
        const QString why = opening.primaryForeign ? QStringLiteral("the file belongs to another program")
            : opening.primaryDamaged               ? QStringLiteral("the file is damaged")
                                                   : QStringLiteral("the file cannot be read");
        opening.database->m_warning = recoveryWarning(primary, why, opening.primaryChanged);
    } catch (const DatabaseError &error) {
        opening.recoveryError = error.message();
    } catch (const std::exception &error) {
        opening.recoveryError = QString::fromUtf8(error.what());
    }
    return opening;
}

QList<Migration> AppDatabase::migrations()
{
    const Migration initial {QStringLiteral("v1_initial"),
        {QStringLiteral("CREATE TABLE sessions (\n"
                        "    id TEXT NOT NULL PRIMARY KEY,\n"
                        "    title TEXT NOT NULL,\n"
                        "    providerId TEXT NOT NULL,\n"
                        "    modelId TEXT NOT NULL,\n"
                        "    systemPrompt TEXT,\n"
                        "    createdAt DATETIME NOT NULL,\n"
                        "    updatedAt DATETIME NOT NULL,\n"
                        "    isArchived BOOLEAN NOT NULL DEFAULT 0\n"
                        ")"),
            QStringLiteral("CREATE TABLE messages (\n"
                           "    id TEXT NOT NULL PRIMARY KEY,\n"
                           "    sessionId TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
                           "    role TEXT NOT NULL,\n"
                           "    contentJson TEXT NOT NULL,\n"
                           "    createdAt DATETIME NOT NULL,\n"
                           "    tokenCount INTEGER\n"
                           ")"),
            QStringLiteral("CREATE INDEX idx_messages_session ON messages(sessionId, createdAt)")}};

    const Migration scheduledTasks {QStringLiteral("v2_scheduled_tasks"),
        {QStringLiteral("CREATE TABLE scheduled_tasks (\n"
                        "    id TEXT NOT NULL PRIMARY KEY,\n"
                        "    name TEXT NOT NULL,\n"
                        "    prompt TEXT NOT NULL,\n"
                        "    cronExpression TEXT NOT NULL,\n"
                        "    enabled BOOLEAN NOT NULL DEFAULT 1,\n"
                        "    lastRunAt DATETIME,\n"
                        "    nextRunAt DATETIME,\n"
                        "    createdAt DATETIME NOT NULL\n"
                        ")"),
            QStringLiteral("CREATE INDEX idx_scheduled_tasks_next_run ON scheduled_tasks(nextRunAt, enabled)")}};

    const Migration taskRuns {QStringLiteral("v3_task_runs"),
        {QStringLiteral("CREATE TABLE task_runs (\n"
                        "    id TEXT NOT NULL PRIMARY KEY,\n"
                        "    sessionId TEXT,\n"
                        "    scheduledTaskId TEXT,\n"
                        "    label TEXT NOT NULL,\n"
                        "    status TEXT NOT NULL,\n"
                        "    startedAt DATETIME NOT NULL,\n"
                        "    finishedAt DATETIME,\n"
                        "    autonomyLevel TEXT,\n"
                        "    stepCount INTEGER NOT NULL DEFAULT 0,\n"
                        "    tokenCount INTEGER NOT NULL DEFAULT 0\n"
                        ")"),
            QStringLiteral("CREATE INDEX idx_task_runs_started ON task_runs(startedAt)"),
            QStringLiteral("CREATE TABLE task_steps (\n"
                           "    id TEXT NOT NULL PRIMARY KEY,\n"
                           "    runId TEXT NOT NULL REFERENCES task_runs(id) ON DELETE CASCADE,\n"
                           "    phase TEXT NOT NULL,\n"
                           "    summary TEXT NOT NULL,\n"
                           "    detail TEXT,\n"
                           "    toolName TEXT,\n"
                           "    isError INTEGER NOT NULL DEFAULT 0,\n"
                           "    startedAt DATETIME NOT NULL,\n"
                           "    duration DOUBLE,\n"
                           "    undoToken TEXT,\n"
                           "    sortOrder INTEGER NOT NULL\n"
                           ")"),
            QStringLiteral("CREATE INDEX idx_task_steps_run ON task_steps(runId, sortOrder)")}};

    const Migration taskRunsForeignKeys {QStringLiteral("v4_task_runs_fk"),
        {// Runs of the old table could outlive their session or scheduled task; clear those
         // references first, as ON DELETE SET NULL would have, so the check below passes.
            QStringLiteral("UPDATE task_runs SET sessionId = NULL "
                           "WHERE sessionId IS NOT NULL AND sessionId NOT IN (SELECT id FROM sessions)"),
            QStringLiteral(
                "UPDATE task_runs SET scheduledTaskId = NULL "
                "WHERE scheduledTaskId IS NOT NULL AND scheduledTaskId NOT IN (SELECT id FROM scheduled_tasks)"),
            QStringLiteral("CREATE TABLE task_runs_new (\n"
                           "    id TEXT NOT NULL PRIMARY KEY,\n"
                           "    sessionId TEXT REFERENCES sessions(id) ON DELETE SET NULL,\n"
                           "    scheduledTaskId TEXT REFERENCES scheduled_tasks(id) ON DELETE SET NULL,\n"
                           "    label TEXT NOT NULL,\n"
                           "    status TEXT NOT NULL,\n"
                           "    startedAt DATETIME NOT NULL,\n"
                           "    finishedAt DATETIME,\n"
                           "    autonomyLevel TEXT,\n"
                           "    stepCount INTEGER NOT NULL DEFAULT 0,\n"
                           "    tokenCount INTEGER NOT NULL DEFAULT 0\n"
                           ")"),
            QStringLiteral("INSERT INTO task_runs_new SELECT * FROM task_runs"), QStringLiteral("DROP TABLE task_runs"),
            QStringLiteral("ALTER TABLE task_runs_new RENAME TO task_runs"),
            QStringLiteral("CREATE INDEX idx_task_runs_started ON task_runs(startedAt)")}};

    // What a revert of a file write needs, kept as data of its step. Rows written before (or by
    // an older build, which names its columns) hold null here and are read the old way.
    const Migration taskStepUndoRecord {QStringLiteral("v5_task_step_undo_record"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoTarget TEXT"),
            QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoExisted INTEGER")}};

    // What a backup held when it was made, so that a revert never puts back other bytes. Rows
    // written before hold null here.
    const Migration taskStepUndoDigest {QStringLiteral("v6_task_step_undo_digest"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoDigest TEXT")}};

    // Steps of a run that the database refused: the run is shown as incomplete.
    const Migration taskRunUnsavedSteps {QStringLiteral("v7_task_run_unsaved_steps"),
        {QStringLiteral("ALTER TABLE task_runs ADD COLUMN unsavedStepCount INTEGER NOT NULL DEFAULT 0")}};

    // The time zone each task's next run was worked out in, so that a launch in another zone
    // works it out again. Rows written before hold null: taken as worked out in the first zone
    // the scheduler sees.
    const Migration scheduledTaskZone {QStringLiteral("v8_scheduled_task_zone"),
        {QStringLiteral("ALTER TABLE scheduled_tasks ADD COLUMN nextRunZone TEXT")}};

    // The mode a revert gives the file back, and what the write left in it, by which a revert
    // tells a later change. Rows written before hold null here.
    const Migration taskStepUndoMode {QStringLiteral("v9_task_step_undo_mode"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoMode INTEGER"),
            QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoWrittenDigest TEXT")}};

    // The due time of a scheduled run taken and not yet ended, and of a run cut short that the
    // task's next run makes again: a launch finds the runs the last process did not finish.
    const Migration scheduledTaskTakenRun {QStringLiteral("v10_scheduled_task_taken_run"),
        {QStringLiteral("ALTER TABLE scheduled_tasks ADD COLUMN takenRunAt TEXT"),
            QStringLiteral("ALTER TABLE scheduled_tasks ADD COLUMN remakeOf TEXT")}};

    return {initial, scheduledTasks, taskRuns, taskRunsForeignKeys, taskStepUndoRecord, taskStepUndoDigest,
        taskRunUnsavedSteps, scheduledTaskZone, taskStepUndoMode, scheduledTaskTakenRun};
}

} // namespace kestrune
