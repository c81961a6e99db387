/*
 * Checks how scheduled tasks are stored in a real SQLite file: saving, updating, deleting,
 * listing, finding the due ones and seeding the heartbeat. Each test gets a fresh environment,
 * database and store, and the store shares its AppDatabase with the tests. That lets a test look
 * past the store with SQL of its own, to count rows, plant a bad one or make a statement fail.
 * Times are set relative to one fixed instant, so results do not depend on the clock.
 */
#include "automation/ScheduledTaskStore.h"
#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/TaskRunStore.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <QTimeZone>
#include <sqlite3.h>

using namespace kestrune;

namespace {

// Half a second past the minute, so a store that dropped milliseconds would fail the comparisons.
const QDateTime kNow(QDate(2025, 6, 16), QTime(10, 0, 0, 500), QTimeZone::utc());

// Leaves lastRunAt and nextRunAt unset, so a test about due tasks must set nextRunAt itself.
ScheduledTask taskNamed(const QString &name, int createdMinutesAgo = 0)
{
    ScheduledTask task;
    task.name = name;
    task.prompt = QStringLiteral("Do ") + name;
    task.cronExpression = QStringLiteral("@daily");
    task.createdAt = kNow.addSecs(-60 * createdMinutesAgo);
    return task;
}

QStringList names(const QList<ScheduledTask> &tasks)
{
    QStringList list;
    for (const ScheduledTask &task : tasks)
        list.append(task.name);
    return list;
}

// Turns a DatabaseError into its code, and gives SQLITE_OK when nothing is thrown. Other
// exceptions pass through to the test.
int errorCode(const std::function<void()> &work)
{
    try {
        work();
    } catch (const DatabaseError &error) {
        return error.code();
    }
    return SQLITE_OK;
}

} // namespace

class TstScheduledTaskStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<ScheduledTaskStore> m_store;

    // Counts with SQL rather than through all(), so it does not depend on the rows being decoded.
    qint64 rowCount()
    {
        return m_db
            ->read(
                [](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_tasks")); })
            .toLongLong();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/store.db"));
        m_store = std::make_unique<ScheduledTaskStore>(m_db);
    }
    // Releases in the reverse order of init(): the store uses the database, and the database file
    // lies under the environment's root.
    void cleanup()
    {
        m_store.reset();
        m_db.reset();
        m_env.reset();
    }

    void saveInsertsOnlyOnce()
    {
        ScheduledTask task = taskNamed(QStringLiteral("first"));
        task.lastRunAt = kNow.addSecs(-3600);
        task.nextRunAt = kNow.addSecs(3600);
        m_store->save(task);
        QCOMPARE(m_store->all(), QList<ScheduledTask> {task});

        // The copy keeps the id, so the second save breaks the table's uniqueness. It must fail
        // and leave the first name in place, not act as an update.
        ScheduledTask again = task;
        again.name = QStringLiteral("changed");
        QCOMPARE(errorCode([&] { m_store->save(again); }), SQLITE_CONSTRAINT);
        QCOMPARE(m_store->all(), QList<ScheduledTask> {task});
    }

    void updateRewritesTheRowOrFails()
    {
        ScheduledTask task = taskNamed(QStringLiteral("task"));
        task.nextRunAt = kNow;
        m_store->save(task);
        task.name = QStringLiteral("renamed");
        task.prompt = QStringLiteral("new prompt");
        task.cronExpression = QStringLiteral("*/5 * * * *");
        task.enabled = false;
        task.lastRunAt = kNow;
        // Clearing a date that was stored checks that the update writes null over it; leaving out
        // unset fields would keep the old date.
        task.nextRunAt.reset();
        m_store->update(task);
        QCOMPARE(m_store->all(), QList<ScheduledTask> {task});

        m_store->deleteTask(task.id);
        // Updating a deleted task is an error, and the count after it shows that no row was
        // inserted instead.
        QCOMPARE(errorCode([&] { m_store->update(task); }), SQLITE_NOTFOUND);
        QCOMPARE(rowCount(), 0);
    }

    // A run points to its task by id. Deleting the task clears that link but keeps the run, so the
    // history outlives the task.
    void deletingKeepsRecordedRuns()
    {
        const ScheduledTask task = taskNamed(QStringLiteral("task"));
        m_store->save(task);
        TaskRunStore runs(m_db);
        TaskRun run;
        run.label = QStringLiteral("scheduled");
        run.scheduledTaskId = task.id;
        run.startedAt = kNow;
        runs.insertRun(run);

        m_store->deleteTask(QUuid::createUuid()); // not stored: no error, no change
        QCOMPARE(rowCount(), 1);
        m_store->deleteTask(task.id);
        QCOMPARE(rowCount(), 0);
        const QList<TaskRun> kept = runs.fetchRecentRuns(10);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().id, run.id);
        QVERIFY(!kept.first().scheduledTaskId);
    }

    void allListsOldestFirst()
    {
        // Saved in an order that differs from the expected one, so listing by insertion would
        // fail. The ages place the creation times at 09:55, 10:00 and 09:51.
        for (const auto &[name, age] : {std::pair {"middle", 5}, std::pair {"newest", 0}, std::pair {"oldest", 9}})
            m_store->save(taskNamed(QString::fromLatin1(name), age));
        QCOMPARE(names(m_store->all()), (QStringList {"oldest", "middle", "newest"}));
    }

    // A task is due when it is enabled and its next run is at or before the given time, the most
    // overdue first. Offsets of -3,600,000, -60,000 and 0 ms are therefore listed in that order,
    // while 1 ms late, disabled and unset ones are left out.
    void dueTasks()
    {
        const auto save = [&](const char *name, bool enabled, std::optional<qint64> dueInMs) {
            ScheduledTask task = taskNamed(QString::fromLatin1(name));
            task.enabled = enabled;
            if (dueInMs)
                task.nextRunAt = kNow.addMSecs(*dueInMs);
            m_store->save(task);
        };
        save("exactly now", true, 0);
        save("a millisecond late", true, 1);
        save("disabled", false, -3'600'000);
        save("never", true, std::nullopt);
        save("an hour overdue", true, -3'600'000);
        save("a minute overdue", true, -60'000);
        QCOMPARE(names(m_store->due(kNow)), (QStringList {"an hour overdue", "a minute overdue", "exactly now"}));
        // Two hours earlier even the earliest enabled task, due one hour before kNow, still lies
        // ahead.
        QVERIFY(m_store->due(kNow.addSecs(-7200)).isEmpty());
    }

    void dueQueryUsesTheIndex()
    {
        const QString plan = m_db->read([](SqliteConnection &db) {
            // Explains the statement text that the store itself supplies, so a change to the query
            // is checked here too.
            SqliteStatement statement
                = db.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + ScheduledTaskStore::dueStatement());
            statement.bind(1, StoredValues::dateText(kNow));
            QStringList details;
            // Columns count from 0, and the fourth column of SQLite's query plan holds the
            // readable detail. Parameters, as in the bind above, count from 1.
            while (statement.step())
                details.append(statement.text(3));
            return details.join(u'\n');
        });
        QVERIFY2(plan.contains(QLatin1String("idx_scheduled_tasks_next_run")), qPrintable(plan));
        QVERIFY2(!plan.contains(QLatin1String("TEMP B-TREE")), qPrintable(plan)); // ordered by the index
    }

    // One unreadable id makes both reads throw instead of returning the good task alone, so a
    // caller cannot take a partial list for the full one.
    void unreadableIdFailsTheWholeRead()
    {
        ScheduledTask task = taskNamed(QStringLiteral("good"));
        task.nextRunAt = kNow.addSecs(-60);
        m_store->save(task);
        // Goes past the store because a QUuid cannot hold such an id. The row is enabled and a
        // minute overdue, so due() meets it as well as all().
        m_db->write([&](SqliteConnection &db) {
            db.prepare(QStringLiteral("INSERT INTO scheduled_tasks (id, name, prompt, cronExpression, enabled, "
                                      "nextRunAt, createdAt) VALUES ('bad id', 'x', 'y', '@daily', 1, ?, ?)"))
                .bind(1, StoredValues::dateText(kNow.addSecs(-60)))
                .bind(2, StoredValues::dateText(kNow))
                .execute();
        });
        // Wrapping both lambdas in std::function gives them one type, which the list needs.
        for (const auto &read :
            {std::function<void()>([&] { m_store->all(); }), std::function<void()>([&] { m_store->due(kNow); })}) {
            try {
                read();
                QFAIL("a partial list was returned");
            } catch (const DatabaseError &error) {
                QCOMPARE(error.message(), QStringLiteral("Invalid UUID in scheduled_tasks: bad id"));
            }
        }
    }

    void heartbeatIsSeededOnlyIntoAnEmptyTable()
    {
        UserSettings::instance().setValue(QLatin1String(ScheduledTask::heartbeatIntervalKey), 15);
        m_store->ensureHeartbeatTask(kNow);
        const QList<ScheduledTask> tasks = m_store->all();
        QCOMPARE(tasks.size(), 1);
        const ScheduledTask &heartbeat = tasks.first();
        QCOMPARE(heartbeat.name, QStringLiteral("Heartbeat"));
        QCOMPARE(heartbeat.prompt, QStringLiteral("@heartbeat"));
        QVERIFY(heartbeat.isHeartbeat());
        // Seeded switched off, so due() leaves it out until it is enabled, although its next run
        // is already set.
        QVERIFY(!heartbeat.enabled);
        QVERIFY(!heartbeat.lastRunAt);
        // The stored interval of 15 minutes counts from the given time: 10:00:00.500 becomes
        // 10:15:00.500.
        QCOMPARE(heartbeat.nextRunAt, kNow.addSecs(15 * 60));
        QCOMPARE(heartbeat.createdAt, kNow);

        m_store->ensureHeartbeatTask(kNow.addSecs(60));
        QCOMPARE(rowCount(), 1);
        // Any task keeps it from coming back, even once the heartbeat itself is gone.
        m_store->save(taskNamed(QStringLiteral("other")));
        m_store->deleteTask(heartbeat.id);
        m_store->ensureHeartbeatTask(kNow);
        QCOMPARE(names(m_store->all()), QStringList {QStringLiteral("other")});
    }

    void heartbeatSeedFailures()
    {
        // A failed insert reaches the caller.
        m_db->write([](SqliteConnection &db) {
            // The table is still empty, so seeding gets as far as the insert, where the trigger
            // aborts it. SQLite reports that as a constraint error.
            db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON scheduled_tasks "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        });
        QCOMPARE(errorCode([&] { m_store->ensureHeartbeatTask(kNow); }), SQLITE_CONSTRAINT);
        // A failed count is no error: the next start tries again.
        m_db->write(
            [](SqliteConnection &db) { db.execute(QStringLiteral("ALTER TABLE scheduled_tasks RENAME TO gone")); });
        // With the table renamed, the count that comes before the insert fails. Seeding then ends
        // without an exception, which errorCode() reports as SQLITE_OK.
        QCOMPARE(errorCode([&] { m_store->ensureHeartbeatTask(kNow); }), SQLITE_OK);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstScheduledTaskStore)
#include "tst_ScheduledTaskStore.moc"
