#include "persistence/AppDatabase.h"

#include "core/AppConstants.h"
#include "core/DatabaseError.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteStatement.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <chrono>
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

// How long the check of a file at open may take; a check cut short lets the open go on.
constexpr auto kCheckBudget = std::chrono::seconds(5);

QString recoveryWarning(const QString &primary, bool damaged)
{
    return QStringLiteral("Kestrune could not open its database at %1 (%2) and is using a recovery database for now. "
                          "Conversations and runs saved before are not shown; the original file was left as it was.")
        .arg(primary, damaged ? QStringLiteral("the file is damaged") : QStringLiteral("the file cannot be read"));
}

QString readOnlyWarning(const QString &path)
{
    return QStringLiteral("The database file %1 is read-only: new conversations, messages and runs cannot be saved "
                          "until it can be written again.")
        .arg(path);
}

struct CheckClock {
    std::chrono::steady_clock::time_point deadline;
    bool cutShort = false;
};

int stopPastDeadline(void *data)
{
    auto *clock = static_cast<CheckClock *>(data);
    if (std::chrono::steady_clock::now() < clock->deadline)
        return 0;
    clock->cutShort = true;
    return 1;
}

// SQLite's quick check of every page and index entry, up to the first fault, within a time
// budget. A damaged file throws (SQLITE_CORRUPT) before anything is written into it; a lock
// held by another connection throws as busy, as any other read would.
void checkIntegrity(SqliteConnection &writer, const QString &path)
{
    CheckClock clock {std::chrono::steady_clock::now() + Delay::scaled(kCheckBudget)};
    sqlite3_progress_handler(writer.handle(), 10000, &stopPastDeadline, &clock);
    const auto reset = qScopeGuard([&] { sqlite3_progress_handler(writer.handle(), 0, nullptr, nullptr); });
    QString verdict;
    try {
        SqliteStatement statement = writer.prepare(QStringLiteral("PRAGMA quick_check(1)"));
        if (statement.step())
            verdict = statement.text(0);
    } catch (const DatabaseError &error) {
        if (!clock.cutShort)
            throw;
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Check of the database cut short after %1 s: %2").arg(kCheckBudget.count()).arg(path));
        return;
    }
    if (verdict == QLatin1String("ok"))
        return;
    // The connection closes without folding its log into the damaged file.
    sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    throw DatabaseError(SQLITE_CORRUPT,
        QStringLiteral("SQLite error 11: the database failed its check (%1) - %2").arg(verdict.left(200), path));
}

std::shared_ptr<AppDatabase> openOrExit()
{
    const QString folder = AppConstants::appSupportDirectory();
    AppDatabase::Opening opening = AppDatabase::openInFolder(folder);
    if (opening.database)
        return opening.database;
    if (opening.primaryBusy) {
        DiagnosticLogger::error(
            kCategory, QStringLiteral("Database is locked by another process: ") + opening.primaryError);
    } else {
        DiagnosticLogger::error(kCategory,
            QStringLiteral("Both primary and recovery databases failed to initialize. Primary: ") + opening.primaryError
                + QStringLiteral(" | Recovery: ") + opening.recoveryError);
    }
    DiagnosticLogger::flush();
    qCritical().noquote() << "[Database] Kestrune cannot run without its database; see diagnostics.log.";
    std::exit(EXIT_FAILURE);
}

// A database file cut to 0 bytes has lost its pages; its -wal may still hold the last writes.
// All three are kept under a new name, never deleted, and a fresh database takes the place.
void setAsideEmptyFile(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists() || file.size() != 0)
        return;
    const QString aside
        = path + QStringLiteral(".empty-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Without the main file moved, SQLite takes the empty file as a new database in place.
    if (!QFile::rename(path, aside))
        return;
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, aside + suffix);
    }
    DiagnosticLogger::warn(kCategory,
        QStringLiteral("Database file was 0 bytes; set it aside as ") + QFileInfo(aside).fileName()
            + QStringLiteral(" and created a new one"));
}

} // namespace

AppDatabase::AppDatabase(const QString &path)
{
    setAsideEmptyFile(path);
    DatabasePool::Configuration configuration;
    configuration.prepareStatements = {QStringLiteral("PRAGMA foreign_keys = ON")};
    m_pool = std::make_unique<DatabasePool>(path, configuration);
    const DatabaseMigrator migrator(migrations());
    bool readOnly = false;
    m_pool->writeWithoutTransaction([&](SqliteConnection &writer) {
        checkIntegrity(writer, path);
        migrator.migrate(writer);
        readOnly = sqlite3_db_readonly(writer.handle(), "main") == 1;
    });
    if (readOnly) {
        m_warning = readOnlyWarning(path);
        DiagnosticLogger::warn(kCategory, QStringLiteral("Database file is read-only: ") + path);
    }
}

std::shared_ptr<AppDatabase> AppDatabase::shared()
{
    static const std::shared_ptr<AppDatabase> instance = openOrExit();
    return instance;
}

AppDatabase::Opening AppDatabase::openInFolder(const QString &folder)
{
    Opening opening;
    QDir().mkpath(folder); // a failure shows as the open's own error below
    const QString primary = folder + u'/' + QLatin1String(fileName);
    for (int attempt = 0;; ++attempt) {
        try {
            opening.database = std::make_shared<AppDatabase>(primary);
            return opening;
        } catch (const DatabaseError &error) {
            opening.primaryError = error.message();
            opening.primaryBusy = isBusy(error.code());
            opening.primaryDamaged = (error.code() & 0xff) == SQLITE_CORRUPT || (error.code() & 0xff) == SQLITE_NOTADB;
        } catch (const std::exception &error) {
            opening.primaryError = QString::fromUtf8(error.what());
            opening.primaryBusy = false;
        }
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
        opening.database->m_warning = recoveryWarning(primary, opening.primaryDamaged);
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

    // The mode a revert gives the file back, and what the write left in it, by which a revert
    // tells a later change. Rows written before hold null here.
    const Migration taskStepUndoMode {QStringLiteral("v8_task_step_undo_mode"),
        {QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoMode INTEGER"),
            QStringLiteral("ALTER TABLE task_steps ADD COLUMN undoWrittenDigest TEXT")}};

    return {initial, scheduledTasks, taskRuns, taskRunsForeignKeys, taskStepUndoRecord, taskStepUndoDigest,
        taskRunUnsavedSteps, taskStepUndoMode};
}

} // namespace kestrune
