/*
 * Checks how a database file is opened, upgraded to the current schema, waited for when locked,
 * and passed over for a recovery file when it cannot be read. Upgrade tests apply the first few
 * migrations to a file, insert rows that this schema allows, then open it through AppDatabase,
 * which must run the rest and keep the rows. Others call openInFolder and look at the Opening it
 * returns. init() gives each test its own environment. The executable can also start itself with a
 * flag as a child that only opens the shared database, so a test can watch that process end.
 */
#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "support/ChildOutput.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QtConcurrent>
#include <atomic>
#include <future>
#include <sqlite3.h>
#include <thread>

using namespace kestrune;

namespace {

using Rows = QList<QVariantList>;

// Sorted by the first column, so that dumps taken before and after an upgrade compare row by row.
// Since SELECT * follows the table's own column order, a column added by a migration turns up at
// the end of each row. The table's name is pasted into the text because SQLite cannot bind an
// identifier.
Rows dump(SqliteConnection &db, const QString &table)
{
    Rows rows;
    SqliteStatement statement = db.prepare(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table));
    while (statement.step())
        rows.append(statement.row());
    return rows;
}

// Leaves out SQLite's own objects, such as the automatic indexes behind the TEXT primary keys. The
// result is sorted by name, so lists compared with it must be sorted too.
QStringList names(SqliteConnection &db, const QString &type)
{
    QStringList result;
    SqliteStatement statement = db.prepare(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    statement.bind(1, type);
    while (statement.step())
        result.append(statement.text(0));
    return result;
}

// name|declared type|not null|default|primary key, one entry per column.
QStringList tableInfo(SqliteConnection &db, const QString &table)
{
    QStringList columns;
    SqliteStatement statement = db.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (statement.step()) {
        columns.append(
            QStringList {statement.text(1), statement.text(2), statement.text(3), statement.text(4), statement.text(5)}
                .join(u'|'));
    }
    return columns;
}

// from column → table(column) on delete action.
QStringList foreignKeys(SqliteConnection &db, const QString &table)
{
    QStringList keys;
    SqliteStatement statement = db.prepare(QStringLiteral("PRAGMA foreign_key_list(%1)").arg(table));
    while (statement.step()) {
        keys.append(QStringLiteral("%1>%2(%3) %4")
                        .arg(statement.text(3), statement.text(2), statement.text(4), statement.text(6)));
    }
    // The expected lists are alphabetical, so the order in which SQLite reports the keys does not
    // count.
    keys.sort();
    return keys;
}

// Runs the migrator on a plain connection, because opening the file through AppDatabase would
// apply all the migrations. A count of 0 applies none of them.
void applyFirst(const QString &path, int count)
{
    SqliteConnection db(path);
    DatabaseMigrator(AppDatabase::migrations().mid(0, count)).migrate(db);
}

const QString kSession = QStringLiteral("11111111-1111-1111-1111-111111111111");
// The columns of task_steps as v3_task_runs made them: later ones are filled by their defaults.
const QString kStepColumns = QStringLiteral(
    "(id, runId, phase, summary, detail, toolName, isError, startedAt, duration, undoToken, sortOrder)");
const QString kTask = QStringLiteral("22222222-2222-2222-2222-222222222222");

// Rows that the first `applied` migrations allow, with valid references.
const QString kRunColumns = QStringLiteral(
    "(id, sessionId, scheduledTaskId, label, status, startedAt, finishedAt, autonomyLevel, stepCount, tokenCount)");

// Each level adds to the one below it: 1 gives a session with a message, 2 a scheduled task, 3 two
// runs and two steps; higher numbers add nothing more. The tables that gain columns later are
// filled by column name, so the same rows also fit the current schema.
void insertFixture(const QString &path, int applied)
{
    SqliteConnection db(path);
    // SQLite leaves foreign keys off on a new connection. With them on, a fixture row with a
    // broken reference fails here and not later in an upgrade.
    db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (applied >= 1) {
        db.execute(QStringLiteral("INSERT INTO sessions VALUES ('%1', 'Trip', 'anthropic', 'm', NULL, "
                                  "'2024-01-01 10:00:00.000', '2024-01-02 10:00:00.000', 0)")
                       .arg(kSession));
        db.execute(QStringLiteral("INSERT INTO messages VALUES ('33333333-3333-3333-3333-333333333333', '%1', "
                                  "'user', '[{\"type\":\"text\",\"text\":\"hi\"}]', '2024-01-01 10:00:01.000', 7)")
                       .arg(kSession));
    }
    if (applied >= 2) {
        db.execute(QStringLiteral("INSERT INTO scheduled_tasks (id, name, prompt, cronExpression, enabled, lastRunAt, "
                                  "nextRunAt, createdAt) VALUES ('%1', 'Digest', 'Summarise', '0 9 * * *', 1, "
                                  "NULL, '2024-01-03 09:00:00.000', '2024-01-01 09:00:00.000')")
                       .arg(kTask));
    }
    if (applied >= 3) {
        db.execute(
            QStringLiteral("INSERT INTO task_runs %3 VALUES ('44444444-4444-4444-4444-444444444444', '%1', '%2', "
                           "'Run one', 'done', '2024-01-01 10:00:00.000', '2024-01-01 10:01:00.000', "
                           "'Smart', 2, 1545)")
                .arg(kSession, kTask, kRunColumns));
        // The second run has null in each optional column and owns no steps, so an upgrade has to
        // carry nulls across as well.
        db.execute(
            QStringLiteral("INSERT INTO task_runs %1 VALUES ('55555555-5555-5555-5555-555555555555', NULL, NULL, "
                           "'Run two', 'running', '2024-01-02 10:00:00.000', NULL, NULL, 0, 0)")
                .arg(kRunColumns));
        db.execute(QStringLiteral("INSERT INTO task_steps ") + kStepColumns
            + QStringLiteral(" VALUES ('66666666-6666-6666-6666-666666666666', "
                             "'44444444-4444-4444-4444-444444444444', 'toolCall', 'shell: ls', '{}', "
                             "'shell_command', 0, '2024-01-01 10:00:10.000', NULL, NULL, 0)"));
        db.execute(QStringLiteral("INSERT INTO task_steps ") + kStepColumns
            + QStringLiteral(" VALUES ('77777777-7777-7777-7777-777777777777', "
                             "'44444444-4444-4444-4444-444444444444', 'toolResult', '→ ok', 'ok', "
                             "'shell_command', 0, '2024-01-01 10:00:11.000', 1.25, NULL, 1)"));
    }
}

// In alphabetical order, as names() returns them.
const QStringList kUserTables {QStringLiteral("messages"), QStringLiteral("scheduled_tasks"),
    QStringLiteral("sessions"), QStringLiteral("task_runs"), QStringLiteral("task_steps")};
// In the order they are applied. A prefix of this list is what a partly upgraded file should
// report.
const QStringList kMigrationNames {QStringLiteral("v1_initial"), QStringLiteral("v2_scheduled_tasks"),
    QStringLiteral("v3_task_runs"), QStringLiteral("v4_task_runs_fk"), QStringLiteral("v5_task_step_undo_record"),
    QStringLiteral("v6_task_step_undo_digest"), QStringLiteral("v7_task_run_unsaved_steps"),
    QStringLiteral("v8_scheduled_task_zone"), QStringLiteral("v9_task_step_undo_mode"),
    QStringLiteral("v10_scheduled_task_taken_run"), QStringLiteral("v11_task_step_more_undos")};

constexpr char kChildFlag[] = "--open-shared-database";

int logLinesContaining(const QString &needle)
{
    // Lines still waiting to be written would be missed without the flush.
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

// A history of 10,000 messages in the schema of the build before this one; its bytes.
QByteArray makePreviousVersionFile(const QString &file)
{
    QDir().mkpath(QFileInfo(file).path());
    {
        // The inner scope closes the only connection before the bytes are read. On that close
        // SQLite moves the write-ahead log into the main file, so the bytes returned hold all the
        // rows.
        SqliteConnection db(file);
        DatabaseMigrator(AppDatabase::migrations().mid(0, 7)).migrate(db);
        // The recursion yields 0 to 9999, which makes 10,000 rows. arg() replaces only the
        // lowest-numbered marker, %1, so the %08 of the printf format reaches SQLite as written.
        db.execute(QStringLiteral(
            "PRAGMA journal_mode = WAL; INSERT INTO sessions VALUES ('%1', 't', 'p', 'm', NULL, '2024-01-01', "
            "'2024-01-01', 0); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
            "INSERT INTO messages SELECT printf('M%08d', i), '%1', 'user', '[]', '2024-01-01', NULL FROM n")
                       .arg(kSession));
    }
    QFile bytes(file);
    return bytes.open(QIODevice::ReadOnly) ? bytes.readAll() : QByteArray();
}

} // namespace

class TstAppDatabase : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    // A file beside the application's own folder, for tests that hand AppDatabase a path and do
    // not go through openInFolder.
    QString path(const QString &name) const { return m_env->root() + u'/' + name; }

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_env.reset();
    }

    void opensAnEmptyFolderWithTheWholeSchema()
    {
        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), m_env->appSupport() + QStringLiteral("/kestrune.db"));
        QVERIFY(opening.database->warning().isEmpty());
        QVERIFY(QFile::exists(m_env->appSupport() + QStringLiteral("/kestrune.db")));

        // A failed comparison inside such a lambda returns from the lambda only. The test is still
        // marked as failed, but the statements after the read go on.
        opening.database->read([](SqliteConnection &db) {
            QStringList tables = QStringList(kUserTables) << QStringLiteral("schema_migrations");
            tables.sort();
            QCOMPARE(names(db, QStringLiteral("table")), tables);
            QCOMPARE(names(db, QStringLiteral("index")),
                (QStringList {QStringLiteral("idx_messages_session"), QStringLiteral("idx_scheduled_tasks_next_run"),
                    QStringLiteral("idx_task_runs_started"), QStringLiteral("idx_task_steps_run")}));
            QCOMPARE(DatabaseMigrator::appliedMigrations(db), kMigrationNames);
            QCOMPARE(db.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
            // Foreign keys are a setting of the connection, not of the file, so this has to be
            // asked on the connection that AppDatabase itself hands out.
            QCOMPARE(db.scalar(QStringLiteral("PRAGMA foreign_keys")).toLongLong(), 1);

            QCOMPARE(tableInfo(db, QStringLiteral("sessions")),
                (QStringList {"id|TEXT|1||1", "title|TEXT|1||0", "providerId|TEXT|1||0", "modelId|TEXT|1||0",
                    "systemPrompt|TEXT|0||0", "createdAt|DATETIME|1||0", "updatedAt|DATETIME|1||0",
                    "isArchived|BOOLEAN|1|0|0"}));
            QCOMPARE(tableInfo(db, QStringLiteral("messages")),
                (QStringList {"id|TEXT|1||1", "sessionId|TEXT|1||0", "role|TEXT|1||0", "contentJson|TEXT|1||0",
                    "createdAt|DATETIME|1||0", "tokenCount|INTEGER|0||0"}));
            // The order of the columns is part of the check: those of later migrations stand at
            // the end, and the upgrade test pads its old rows on that basis.
            QCOMPARE(tableInfo(db, QStringLiteral("scheduled_tasks")),
                (QStringList {"id|TEXT|1||1", "name|TEXT|1||0", "prompt|TEXT|1||0", "cronExpression|TEXT|1||0",
                    "enabled|BOOLEAN|1|1|0", "lastRunAt|DATETIME|0||0", "nextRunAt|DATETIME|0||0",
                    "createdAt|DATETIME|1||0", "nextRunZone|TEXT|0||0", "takenRunAt|TEXT|0||0", "remakeOf|TEXT|0||0"}));
            QCOMPARE(tableInfo(db, QStringLiteral("task_runs")),
                (QStringList {"id|TEXT|1||1", "sessionId|TEXT|0||0", "scheduledTaskId|TEXT|0||0", "label|TEXT|1||0",
                    "status|TEXT|1||0", "startedAt|DATETIME|1||0", "finishedAt|DATETIME|0||0",
                    "autonomyLevel|TEXT|0||0", "stepCount|INTEGER|1|0|0", "tokenCount|INTEGER|1|0|0",
                    "unsavedStepCount|INTEGER|1|0|0"}));
            QCOMPARE(tableInfo(db, QStringLiteral("task_steps")),
                (QStringList {"id|TEXT|1||1", "runId|TEXT|1||0", "phase|TEXT|1||0", "summary|TEXT|1||0",
                    "detail|TEXT|0||0", "toolName|TEXT|0||0", "isError|INTEGER|1|0|0", "startedAt|DATETIME|1||0",
                    "duration|DOUBLE|0||0", "undoToken|TEXT|0||0", "sortOrder|INTEGER|1||0", "undoTarget|TEXT|0||0",
                    "undoExisted|INTEGER|0||0", "undoDigest|TEXT|0||0", "undoMode|INTEGER|0||0",
                    "undoWrittenDigest|TEXT|0||0", "undoMore|TEXT|0||0"}));
            // The delete actions differ on purpose of the schema: a message goes with its session
            // and a step with its run, but a run outlives its session and its task and only loses
            // the reference.
            QCOMPARE(foreignKeys(db, QStringLiteral("messages")), QStringList {"sessionId>sessions(id) CASCADE"});
            QCOMPARE(foreignKeys(db, QStringLiteral("task_runs")),
                (QStringList {"scheduledTaskId>scheduled_tasks(id) SET NULL", "sessionId>sessions(id) SET NULL"}));
            QCOMPARE(foreignKeys(db, QStringLiteral("task_steps")), QStringList {"runId>task_runs(id) CASCADE"});
        });
    }

    void upgradesFromEachEarlierSchema_data()
    {
        QTest::addColumn<int>("applied");
        QTest::newRow("bookkeeping only") << 0;
        QTest::newRow("v1") << 1;
        QTest::newRow("v1 to v2") << 2;
        QTest::newRow("v1 to v3") << 3;
        QTest::newRow("v1 to v4") << 4;
        QTest::newRow("v1 to v5") << 5;
        QTest::newRow("v1 to v6") << 6;
    }

    void upgradesFromEachEarlierSchema()
    {
        QFETCH(int, applied);
        const QString file = path(QStringLiteral("old.db"));
        applyFirst(file, applied);
        insertFixture(file, applied);
        QMap<QString, Rows> before;
        {
            // This connection is closed before the upgrade begins. The tables are listed from the
            // file itself, so each one that exists at that version is compared afterwards.
            SqliteConnection db(file);
            for (const QString &table : names(db, QStringLiteral("table")))
                before.insert(table, dump(db, table));
        }

        AppDatabase database(file);
        database.read([&](SqliteConnection &db) {
            QCOMPARE(DatabaseMigrator::appliedMigrations(db), kMigrationNames);
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                // This table grows with every migration applied; its content is already covered by
                // the comparison with kMigrationNames.
                if (it.key() == QLatin1String("schema_migrations"))
                    continue;
                Rows expected = it.value();
                // Steps kept before gain an empty undo record: a revert reads them the old way.
                if (it.key() == QLatin1String("task_steps")) {
                    // One null for each column the file did not have yet. A file at v3 gains 2 + 1
                    // + 2 + 1 = 6, so its 11 columns become 17; one at v5 gains 4, and one at v6
                    // gains 3.
                    for (QVariantList &row : expected) {
                        if (applied < 5)
                            row << QVariant() << QVariant();
                        if (applied < 6)
                            row << QVariant();
                        if (applied < 8)
                            row << QVariant() << QVariant();
                        if (applied < 11)
                            row << QVariant();
                    }
                }
                // Runs kept before have no unsaved steps.
                if (it.key() == QLatin1String("task_runs")) {
                    // No condition on the version is needed: the column arrives with v7 and the
                    // newest schema tested here is v6. A row for a later version would need one.
                    for (QVariantList &row : expected)
                        row << qlonglong(0);
                }
                // Tasks kept before have no zone noted for their next run, and no run taken.
                if (it.key() == QLatin1String("scheduled_tasks")) {
                    // These are nextRunZone, takenRunAt and remakeOf, all of them newer than the
                    // schemas tested here.
                    for (QVariantList &row : expected)
                        row << QVariant() << QVariant() << QVariant();
                }
                QCOMPARE(dump(db, it.key()), expected);
            }
            // SQLite cannot add a foreign key to an existing column, so giving the runs their
            // references means building the table anew. An index vanishes with its old table and
            // has to be made again.
            QVERIFY(names(db, QStringLiteral("index")).contains(QStringLiteral("idx_task_runs_started")));
            QCOMPARE(foreignKeys(db, QStringLiteral("task_runs")),
                (QStringList {"scheduledTaskId>scheduled_tasks(id) SET NULL", "sessionId>sessions(id) SET NULL"}));
            QCOMPARE(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        });
    }

    // A history of the build before this one is read whole once before it is brought up to
    // date, telling how far it has gone; that read is its check, so none is due after. Asked to
    // stop while it reads, the opening gives up with the file as it was.
    void anUpgradeReadsTheFileOnceAndCanBeStopped()
    {
        const QString file = m_env->appSupport() + QStringLiteral("/kestrune.db");
        const QByteArray before = makePreviousVersionFile(file);
        std::atomic<bool> stop {false};
        QList<DatabaseOpenProgress::Stage> stages;
        double lastDone = 0;
        DatabaseOpenProgress progress;
        progress.stop = &stop;
        progress.stageBegan = [&](DatabaseOpenProgress::Stage stage) { stages.append(stage); };
        progress.advanced = [&](double done) {
            // Progress may not run backwards or pass 1. When this fails, the handler returns
            // before it stores the value or asks for the stop.
            QVERIFY(done >= lastDone && done <= 1.0);
            lastDone = done;
            // Once set, the flag stays set, whatever later progress reports say.
            stop = stop || done >= 0.3;
        };

        const AppDatabase::Opening stopped = AppDatabase::openInFolder(m_env->appSupport(), &progress);
        QVERIFY(stopped.stopped);
        QVERIFY(!stopped.database);
        // Upgrading never began, so the stop took effect during the read and before the first
        // migration.
        QCOMPARE(stages, QList {DatabaseOpenProgress::Stage::Checking});
        QFile bytes(file);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        // Compared byte for byte: even a change of the journal mode or of a counter in the file's
        // header would show.
        QCOMPARE(bytes.readAll(), before);

        // The progress object still points at this flag. Left set, it would stop the second
        // opening as well.
        stop = false;
        stages.clear();
        lastDone = 0;
        // Replaces the handler that asked for the stop at 0.3, so this opening can run to its end.
        progress.advanced = [&](double done) { lastDone = done; };
        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport(), &progress);
        QVERIFY(opening.database);
        QCOMPARE(stages, (QList {DatabaseOpenProgress::Stage::Checking, DatabaseOpenProgress::Stage::Upgrading}));
        QCOMPARE(lastDone, 1.0);
        QVERIFY(!opening.database->isCheckDue());
        QVERIFY(DatabaseCheck::lastChecked(file).has_value());
        opening.database->read([](SqliteConnection &db) {
            QCOMPARE(DatabaseMigrator::appliedMigrations(db), kMigrationNames);
            QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM messages")).toInt(), 10000);
        });
    }

    // A quit while one step of that read is under way (a row from a slow disk, a table's ends)
    // ends the step, not only the next one: here the messages' ends are read through a max that
    // counts the rows it is given and asks the stop after the tenth.
    void aStopEndsTheUpgradeReadMidStep()
    {
        const QString file = m_env->appSupport() + QStringLiteral("/kestrune.db");
        const QByteArray before = makePreviousVersionFile(file);
        // Static because the SQLite callbacks below are plain function pointers and cannot capture
        // anything.
        static std::atomic<bool> stop;
        static std::atomic<int> rowsGiven;
        // Statics keep their values if the test runs again in the same process, so both are set
        // afresh.
        stop = false;
        rowsGiven = 0;
        // Every connection opened from here on, the opening's reader among them.
        const auto countingMax = [](sqlite3 *db, char **, const sqlite3_api_routines *) {
            sqlite3_create_function_v2(
                db, "max", 1, SQLITE_UTF8, nullptr, nullptr,
                [](sqlite3_context *, int, sqlite3_value **) {
                    if (++rowsGiven == 10)
                        stop = true;
                },
                [](sqlite3_context *context) { sqlite3_result_int64(context, 1); }, nullptr);
            return SQLITE_OK;
        };
        using Entry = void (*)();
        // The registration holds for the whole process, but only for connections opened
        // afterwards, so the file is made first. The plus sign turns the lambda into a plain
        // function pointer, and the same pointer is needed to cancel it.
        sqlite3_auto_extension(reinterpret_cast<Entry>(+countingMax));
        // Cancels on every way out, a failed check included. Otherwise the connections of later
        // tests would get the counting max too.
        const auto noExtension
            = qScopeGuard([&] { sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(+countingMax)); });
        DatabaseOpenProgress progress;
        progress.stop = &stop;

        const AppDatabase::Opening stopped = AppDatabase::openInFolder(m_env->appSupport(), &progress);
        QVERIFY(stopped.stopped);
        QVERIFY(!stopped.database);
        // A stop that is looked at only between steps would let all 10,000 rows through. The exact
        // count is left open, as a few more rows may pass between the tenth and the interruption.
        QVERIFY2(rowsGiven < 10000,
            qPrintable(QStringLiteral("the step read all %1 rows after the stop").arg(rowsGiven.load())));
        QFile bytes(file);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        QCOMPARE(bytes.readAll(), before);
    }

    void reopeningAnUpToDateFileChangesNothing()
    {
        const QString file = path(QStringLiteral("current.db"));
        {
            // The first opening creates the file with the whole schema, so the second has no
            // migration left to run.
            AppDatabase first(file);
        }
        insertFixture(file, 4);
        qint64 schemaVersion = 0;
        QMap<QString, Rows> before;
        {
            SqliteConnection db(file);
            // SQLite raises this number whenever the schema changes. An equal number therefore
            // rules out even a table that was dropped and built again just as it was.
            schemaVersion = db.scalar(QStringLiteral("PRAGMA schema_version")).toLongLong();
            for (const QString &table : names(db, QStringLiteral("table")))
                before.insert(table, dump(db, table));
        }
        AppDatabase again(file);
        again.read([&](SqliteConnection &db) {
            QCOMPARE(db.scalar(QStringLiteral("PRAGMA schema_version")).toLongLong(), schemaVersion);
            // Here schema_migrations is compared as well: no migration may be recorded a second
            // time.
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                QCOMPARE(dump(db, it.key()), it.value());
        });
    }

    void orphanedRunReferencesAreClearedByTheUpgrade()
    {
        const QString file = path(QStringLiteral("orphans.db"));
        applyFirst(file, 3);
        insertFixture(file, 3);
        {
            // Before v4 the runs had no references, so their session or task could vanish.
            SqliteConnection db(file);
            // The first of these runs names a session that does not exist, the second a task that
            // does not exist; the other reference of each is valid. The step hangs on the first,
            // to show that a run with a lost session keeps its steps.
            db.execute(QStringLiteral(
                "INSERT INTO task_runs VALUES ('88888888-8888-8888-8888-888888888888', "
                "'99999999-9999-9999-9999-999999999999', '%1', 'Lost session', 'done', '2024-01-03 10:00:00.000', "
                "NULL, 'Smart', 1, 0);"
                "INSERT INTO task_runs VALUES ('AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA', '%2', "
                "'BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB', 'Lost task', 'error', '2024-01-04 10:00:00.000', NULL, "
                "'Smart', 0, 0);"
                "INSERT INTO task_steps VALUES ('CCCCCCCC-CCCC-CCCC-CCCC-CCCCCCCCCCCC', "
                "'88888888-8888-8888-8888-888888888888', 'done', 'Completed — 0 tokens', NULL, NULL, 0, "
                "'2024-01-03 10:00:05.000', NULL, NULL, 0)")
                           .arg(kTask, kSession));
        }

        AppDatabase database(file);
        database.read([&](SqliteConnection &db) {
            // Two runs of the fixture and two added here: a broken reference is cleared, and its
            // run is not dropped.
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_runs")).toLongLong(), 4);
            // Two steps of the fixture and one added here. With foreign keys in force, dropping
            // the old runs table while rebuilding it would delete its rows first and take their
            // steps along by the cascade.
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_steps")).toLongLong(), 3);
            SqliteStatement runs = db.prepare(
                QStringLiteral("SELECT label, sessionId, scheduledTaskId FROM task_runs ORDER BY startedAt"));
            QStringList seen;
            while (runs.step()) {
                // Writes label:session:task, cut to four characters each, with a dash for null.
                // Run one gives "Run one:1111:2222", and the run whose session was missing gives
                // "Lost session:-:2222".
                seen.append(QStringLiteral("%1:%2:%3")
                                .arg(runs.text(0), runs.isNull(1) ? QStringLiteral("-") : runs.text(1).left(4),
                                    runs.isNull(2) ? QStringLiteral("-") : runs.text(2).left(4)));
            }
            QCOMPARE(
                seen, (QStringList {"Run one:1111:2222", "Run two:-:-", "Lost session:-:2222", "Lost task:1111:-"}));
            QVERIFY(!db.prepare(QStringLiteral("PRAGMA foreign_key_check")).step());
        });
    }

    void referencesActAfterTheUpgrade()
    {
        const QString file = path(QStringLiteral("actions.db"));
        // Starts at v3, before the runs had references, so that the actions tested are those the
        // upgrade put in place.
        applyFirst(file, 3);
        insertFixture(file, 3);
        AppDatabase database(file);
        database.write([](SqliteConnection &db) { db.execute(QStringLiteral("DELETE FROM sessions")); });
        database.write([](SqliteConnection &db) { db.execute(QStringLiteral("DELETE FROM scheduled_tasks")); });
        database.read([](SqliteConnection &db) {
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM messages")).toLongLong(), 0);
            // Both runs remain. Run one lost its session and its task to the two deletes, and run
            // two had neither from the start.
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_runs WHERE sessionId IS NULL AND "
                                              "scheduledTaskId IS NULL"))
                         .toLongLong(),
                2);
        });
        // Run one owns both steps of the fixture, so deleting it must leave none.
        database.write([](SqliteConnection &db) {
            db.execute(QStringLiteral("DELETE FROM task_runs WHERE id = '44444444-4444-4444-4444-444444444444'"));
        });
        QCOMPARE(
            database
                .read([](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_steps")); })
                .toLongLong(),
            0);
    }

    void omittedColumnsTakeTheirDefaults()
    {
        AppDatabase database(path(QStringLiteral("defaults.db")));
        database.write([](SqliteConnection &db) {
            // Names only the columns that are required and have no default of their own.
            db.execute(QStringLiteral(
                "INSERT INTO sessions (id, title, providerId, modelId, createdAt, updatedAt) "
                "VALUES ('%1', 't', 'p', 'm', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000');"
                "INSERT INTO scheduled_tasks (id, name, prompt, cronExpression, createdAt) "
                "VALUES ('%2', 'n', 'p', '* * * * *', '2024-01-01 00:00:00.000');"
                "INSERT INTO task_runs (id, label, status, startedAt) "
                "VALUES ('44444444-4444-4444-4444-444444444444', 'l', 'running', '2024-01-01 00:00:00.000');"
                "INSERT INTO task_steps (id, runId, phase, summary, startedAt, sortOrder) "
                "VALUES ('66666666-6666-6666-6666-666666666666', '44444444-4444-4444-4444-444444444444', 'plan', "
                "'s', '2024-01-01 00:00:00.000', 0)")
                           .arg(kSession, kTask));
        });
        const QVariantList defaults = database.read([](SqliteConnection &db) {
            return QVariantList {db.scalar(QStringLiteral("SELECT isArchived FROM sessions")),
                db.scalar(QStringLiteral("SELECT enabled FROM scheduled_tasks")),
                db.scalar(QStringLiteral("SELECT stepCount FROM task_runs")),
                db.scalar(QStringLiteral("SELECT tokenCount FROM task_runs")),
                db.scalar(QStringLiteral("SELECT isError FROM task_steps"))};
        });
        // In the order of the queries above; only a task's enabled defaults to 1.
        QCOMPARE(defaults, (QVariantList {qint64(0), qint64(1), qint64(0), qint64(0), qint64(0)}));
    }

    void failedMigrationIsRolledBackAndResumedLater()
    {
        const QString file = path(QStringLiteral("blocked.db"));
        applyFirst(file, 2);
        {
            SqliteConnection db(file);
            // The third migration creates a table of this name, so it fails on this file, while
            // the first two are already recorded.
            db.execute(QStringLiteral("CREATE TABLE task_steps (blocker)"));
        }
        QVERIFY_THROWS_EXCEPTION(DatabaseError, AppDatabase {file});
        {
            SqliteConnection db(file);
            // Only the two finished migrations are recorded. The failed one leaves neither its
            // name nor its other table, task_runs, behind.
            QCOMPARE(DatabaseMigrator::appliedMigrations(db), kMigrationNames.mid(0, 2));
            QVERIFY(!names(db, QStringLiteral("table")).contains(QStringLiteral("task_runs")));
            QCOMPARE(db.scalar(QStringLiteral("PRAGMA foreign_keys")).toLongLong(), 0); // a fresh connection
            // With the obstacle gone, the next opening can carry on from the third migration.
            db.execute(QStringLiteral("DROP TABLE task_steps"));
        }
        AppDatabase database(file);
        database.read([](SqliteConnection &db) { QCOMPARE(DatabaseMigrator::appliedMigrations(db), kMigrationNames); });
    }

    void garbageAtThePrimaryPathFallsBackToTheRecoveryFile()
    {
        const QString primary = m_env->appSupport() + QStringLiteral("/kestrune.db");
        QVERIFY(QDir().mkpath(m_env->appSupport()));
        // A fixed pattern, so the bytes can be compared afterwards. It begins with a zero byte,
        // whereas an SQLite file begins with the text "SQLite format 3".
        QByteArray garbage;
        for (int i = 0; i < 5000; ++i)
            garbage.append(char(i * 37 % 251));
        {
            QFile file(primary);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        const int before = logLinesContaining(QStringLiteral("[ERROR] [Database] Primary database init failed: "));

        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), m_env->appSupport() + QStringLiteral("/Kestrune-Recovery.sqlite"));
        QVERIFY(!opening.database->warning().isEmpty());
        // An unreadable file has to be told apart from one that is merely locked by someone else.
        QVERIFY(!opening.primaryBusy);
        QVERIFY2(
            opening.primaryError.contains(QLatin1String("file is not a database")), qPrintable(opening.primaryError));

        // Falling back must leave the unreadable file as it was, neither emptied nor replaced.
        QFile file(primary);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [Database] Primary database init failed: ")), before + 1);
        // The recovery file is a working database.
        opening.database->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("INSERT INTO sessions VALUES ('%1', 't', 'p', 'm', NULL, "
                                      "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', 0)")
                           .arg(kSession));
        });
    }

    void aLockedFileIsWaitedFor_data()
    {
        QTest::addColumn<bool>("rollbackJournal");
        QTest::newRow("exclusive lock on a rollback-journal file") << true;
        QTest::newRow("write lock on a file with a pending migration") << false;
    }

    void aLockedFileIsWaitedFor()
    {
        QFETCH(bool, rollbackJournal);
        const QString primary = m_env->appSupport() + QStringLiteral("/kestrune.db");
        QVERIFY(QDir().mkpath(m_env->appSupport()));
        // A file of an older build, on the rollback journal or already on the log.
        applyFirst(primary, 1);
        if (!rollbackJournal) {
            // The journal mode is stored in the file, so it outlasts this connection. Without this
            // step the file stays on SQLite's default, the rollback journal.
            SqliteConnection db(primary);
            db.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        }

        // Tells the main thread that the lock is held. Without it the opening could come first and
        // never meet the lock.
        std::promise<void> locked;
        std::atomic<bool> released {false};
        std::thread holder([&] {
            SqliteConnection db(primary);
            // On a rollback journal an exclusive lock keeps even readers out. On the write-ahead
            // log readers still get in, so there the opening has to wait when it comes to write
            // the migrations that are still due.
            db.execute(QStringLiteral("%1; INSERT INTO sessions VALUES ('%2', 't', 'p', 'm', NULL, '2024-01-01', "
                                      "'2024-01-01', 0)")
                           .arg(rollbackJournal ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("BEGIN IMMEDIATE"),
                               kSession));
            locked.set_value();
            // Hold the lock for a moment, well inside the busy time-out.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Set before the commit, not after it: the opening may finish as soon as the lock is
            // gone, and the check below would then find the flag still false.
            released = true;
            db.execute(QStringLiteral("COMMIT"));
        });
        locked.get_future().wait();
        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        // Joined before any check: a failed one returns from the test, and destroying a thread
        // that has not been joined ends the whole process.
        holder.join();

        QVERIFY2(opening.database, qPrintable(opening.primaryError));
        QVERIFY(released); // the open could only finish after the lock was given up
        QCOMPARE(opening.database->path(), primary);
        QVERIFY(opening.database->warning().isEmpty());
        QVERIFY(!QFile::exists(m_env->appSupport() + QStringLiteral("/Kestrune-Recovery.sqlite")));
        QCOMPARE(logLinesContaining(QStringLiteral("Primary database init failed")), 0);
        opening.database->read(
            [](SqliteConnection &db) { QCOMPARE(DatabaseMigrator::appliedMigrations(db), kMigrationNames); });
    }

    void withoutAnyDatabaseTheProcessEnds()
    {
        // A folder stands where the recovery file should be, so SQLite cannot open it; that gives
        // the error 14 expected below. The primary, filled with one letter, gives error 26.
        QVERIFY(QDir().mkpath(m_env->appSupport() + QStringLiteral("/Kestrune-Recovery.sqlite")));
        {
            QFile garbage(m_env->appSupport() + QStringLiteral("/kestrune.db"));
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(4096, 'x'));
        }
        QProcess child;
        // Passes the child's standard output on but keeps its error output here, where it is read
        // below.
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        // Runs this same executable with the flag that main() looks for. The failure ends the
        // process, so it cannot be provoked in the one running the tests.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag)});
        const bool ended = child.waitForFinished(::kestrune::test::scaledTimeout(30000));
        const QString ending = test::howItEnded(child);
        // A crash is not accepted, nor is exit code 0, which the child returns when a database
        // could be opened after all. Running out of time fails as well.
        QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == EXIT_FAILURE,
            qPrintable(ending));
        QVERIFY2(child.readAllStandardError().contains("cannot run without its database"), qPrintable(ending));
        // The child wrote these lines, not this process. The primary's error and the recovery's
        // stand in one message, and each search must find exactly one line.
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [Database] Both primary and recovery databases failed to "
                                                   "initialize. Primary: SQLite error 26: file is not a database")),
            1);
        QCOMPARE(logLinesContaining(QStringLiteral(" | Recovery: SQLite error 14: unable to open database file")), 1);
    }

    void sharedInstanceIsMadeOnce()
    {
        // Eight pool tasks and this thread may all make the first call at once, and each must get
        // the same object.
        QList<QFuture<AppDatabase *>> callers;
        for (int i = 0; i < 8; ++i)
            callers.append(QtConcurrent::run([] { return AppDatabase::shared().get(); }));
        AppDatabase *first = AppDatabase::shared().get();
        for (auto &caller : callers)
            QCOMPARE(caller.result(), first);
        QCOMPARE(first->path(), m_env->appSupport() + QStringLiteral("/kestrune.db"));
    }
};

// Written out instead of using a QTest macro, because the flag has to be seen before QTest reads
// the arguments. The application object comes first, as both roles run under it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kChildFlag) == 0) {
        // Reaching the return means a database was opened; the parent expects EXIT_FAILURE, so the
        // 0 makes its test fail.
        AppDatabase::shared(); // ends the process when no database can be opened
        return 0;
    }
    TstAppDatabase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AppDatabase.moc"
