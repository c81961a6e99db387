#include "persistence/AppDatabase.h"

#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "persistence/DamageMark.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/DatabaseCheckRunner.h"
#include "persistence/DatabaseRefusals.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteStatement.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <sqlite3.h>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("Database");
// How many of SQLite's instructions run between two looks at a stop request inside one step.
constexpr int kStopPollInstructions = 1000;

[[noreturn]] void throwDamaged(const QString &verdict, const QString &path)
{
    throw DamagedFile(verdict, path, DamagedFile::Found::ByTheCheck);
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
    bool readWhole = false; // the check ran over it and found nothing
};

// Another program's table of the same name keeps other columns, or none of our migrations.
void checkBookkeeping(SqliteConnection &reader, const QString &path)
{
    bool ours = false;
    {
        SqliteStatement columns = reader.prepare(
            QStringLiteral("PRAGMA table_info(%1)").arg(QString::fromLatin1(DatabaseMigrator::bookkeepingTable)));
        while (columns.step())
            ours = ours || columns.text(1) == QLatin1String("identifier");
    }
    if (!ours || !DatabaseMigrator::appliedMigrations(reader).contains(AppDatabase::migrations().constFirst().name))
        throw ForeignDatabase(QStringLiteral("its table %1 is another program's")
                                  .arg(QString::fromLatin1(DatabaseMigrator::bookkeepingTable)),
            path);
}

// Reads the whole file once, telling `progress`; throws when it is damaged or when asked to
// stop.
void readWhole(SqliteConnection &reader, const QString &path, bool again, const DatabaseOpenProgress *progress)
{
    DatabaseCheck::Options options;
    if (progress) {
        progress->begin(again ? DatabaseOpenProgress::Stage::Rechecking : DatabaseOpenProgress::Stage::Checking);
        options.stop = progress->stop;
        options.progress = [progress](double done, qint64) { progress->advance(done); };
    }
    // The check hears a stop between rows; one step can read much more than a row first (a
    // table's ends, a page from a slow disk), and the launch's quit waits for it: the step is
    // interrupted as well, which the check takes for a stop.
    if (options.stop) {
        sqlite3_progress_handler(
            reader.handle(), kStopPollInstructions,
            [](void *stop) { return static_cast<const std::atomic<bool> *>(stop)->load() ? 1 : 0; },
            const_cast<std::atomic<bool> *>(options.stop));
    }
    const auto noStopPoll = qScopeGuard([&reader] { sqlite3_progress_handler(reader.handle(), 0, nullptr, nullptr); });
    const DatabaseCheck::Result result = DatabaseCheck::run(reader, options);
    if (result.stopped)
        throw AppDatabase::Stopped();
    if (result.fault)
        throwDamaged(*result.fault, path);
}

// Reads what the file is without writing a byte into it: SQLite's header, no other program's
// mark, no tables but ours. A file about to be switched to the log or migrated, or one whose
// damage mark no longer matches it, must also read whole; one that is up to date is checked
// later, off the launch (AppDatabase::startCheckIfDue).
Inspection inspect(
    const QString &path, const DatabaseMigrator &migrator, bool checkAgain, const DatabaseOpenProgress *progress)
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
    checkBookkeeping(reader, path);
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
    if (!checkAgain && found.wal && migrator.pending(reader).isEmpty())
        return found;
    readWhole(reader, path, checkAgain, progress);
    found.readWhole = true;
    return found;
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

AppDatabase::AppDatabase(const QString &path, OpenReport &report, const DatabaseOpenProgress *progress)
{
    const std::optional<DamageMark> mark = DamageMark::read(path);
    if (mark && mark->marks(path))
        throw DamagedFile(mark->reason, path, DamagedFile::Found::WhileInUse);
    if (mark)
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("The database was marked damaged (%1) but has changed since; reading it whole again")
                .arg(mark->reason.left(200)));
    setAsideEmptyFile(path, report);
    // A log left behind means the last process did not end cleanly. Looked at before the file
    // is read: a reader makes the log when there is none.
    const std::optional<QDateTime> checked = DatabaseCheck::lastChecked(path);
    m_checkDue = QFileInfo::exists(path + QStringLiteral("-wal")) || !checked
        || checked->daysTo(QDateTime::currentDateTimeUtc()) >= DatabaseCheck::intervalDays;
    const DatabaseMigrator migrator(migrations());
    const Inspection found = inspect(path, migrator, mark.has_value(), progress);

    DatabasePool::Configuration configuration;
    configuration.prepareStatements = {QStringLiteral("PRAGMA foreign_keys = ON")};
    m_pool = std::make_unique<DatabasePool>(path, configuration);
    report.changedFile = found.exists && !found.blank && !found.wal;
    bool readOnly = false;
    int committed = 0;
    try {
        m_pool->writeWithoutTransaction([&](SqliteConnection &writer) {
            if (progress && found.exists && !found.blank && !migrator.pending(writer).isEmpty())
                progress->begin(DatabaseOpenProgress::Stage::Upgrading);
            migrator.migrate(writer, &committed);
            readOnly = sqlite3_db_readonly(writer.handle(), "main") == 1;
        });
    } catch (...) {
        report.changedFile = report.changedFile || (found.exists && !found.blank && committed > 0);
        throw;
    }
    m_pool->setDamageHandler([this](const QString &reason) { markDamaged(reason); });
    m_check = std::make_unique<DatabaseCheckRunner>(*m_pool);
    if (found.readWhole) {
        // Read whole just now: no check is due until the next unclean end or the next week.
        DatabaseCheck::recordChecked(path);
        m_checkDue = false;
    }
    if (mark) {
        QFile::remove(DamageMark::pathFor(path));
        DiagnosticLogger::info(kCategory, QStringLiteral("The database read whole; its damage mark was removed"));
    }
    m_readOnly = readOnly;
    if (readOnly)
        DiagnosticLogger::warn(kCategory, QStringLiteral("Database file is read-only: ") + path);
    else if (!report.setAside.isEmpty() && report.setAsideLog)
        m_setAsideWithLog = report.setAside;
}

AppDatabase::~AppDatabase()
{
    stopCheck();
}

void AppDatabase::close()
{
    stopCheck();
    m_pool->close();
}

void AppDatabase::stopCheck()
{
    if (m_check)
        m_check->stop();
}

void AppDatabase::waitForCheck()
{
    if (m_check)
        m_check->wait();
}

bool AppDatabase::startCheckIfDue(std::chrono::milliseconds after)
{
    if (!m_checkDue || !m_check)
        return false;
    return m_check->start(after);
}

void AppDatabase::markDamaged(const QString &reason)
{
    // Once: a handler set after the damage hears of it, and marks, again.
    if (m_marked.exchange(true))
        return;
    // The file as it is now: nothing more is folded into it, so the next launch knows it.
    if (!DamageMark::make(path(), reason).write(path()))
        DiagnosticLogger::error(kCategory, QStringLiteral("The damage mark could not be written beside ") + path());
    DiagnosticLogger::error(kCategory, QStringLiteral("Database is damaged, writes stopped: ") + reason);
}

void AppDatabase::onDamage(std::function<void(const QString &)> handler)
{
    m_pool->setDamageHandler([this, handler = std::move(handler)](const QString &reason) {
        markDamaged(reason);
        if (handler)
            handler(reason);
    });
}

QString AppDatabase::damageMarkPath(const QString &path)
{
    return DamageMark::pathFor(path);
}

} // namespace kestrune
