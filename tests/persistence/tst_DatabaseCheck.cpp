#include "DamagedDatabaseFixture.h"
#include "core/DiagnosticLogger.h"
#include "persistence/AppDatabase.h"
#include "persistence/CheckFileReads.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/DatabaseCheckRunner.h"
#include "persistence/SqliteConnection.h"
#include "support/LargeHistory.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// max() made slow, 5 ms a row: the check's first statement (the extent of the messages table)
// then runs for seconds inside a single step of SQLite, where no row of the walk comes back
// for it to look at its stop request.
struct SlowMax {
    std::atomic<int> rows {0};
    static void step(sqlite3_context *context, int, sqlite3_value **values)
    {
        auto *self = static_cast<SlowMax *>(sqlite3_user_data(context));
        auto *highest = static_cast<sqlite3_int64 *>(sqlite3_aggregate_context(context, sizeof(sqlite3_int64)));
        if (highest)
            *highest = std::max(*highest, sqlite3_value_int64(values[0]));
        ++self->rows;
        QThread::msleep(5);
    }
    static void final(sqlite3_context *context)
    {
        auto *highest = static_cast<sqlite3_int64 *>(sqlite3_aggregate_context(context, 0));
        if (highest)
            sqlite3_result_int64(context, *highest);
        else
            sqlite3_result_null(context);
    }
};

// How many bytes of the file at `path` the page cache holds; -1 when it cannot be told.
qint64 cachedBytes(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const off_t size = ::lseek(fd, 0, SEEK_END);
    void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(size_t((size + page - 1) / page));
    const int rc = ::mincore(map, size_t(size), resident.data());
    ::munmap(map, size_t(size));
    if (rc != 0)
        return -1;
    return qint64(std::count_if(resident.cbegin(), resident.cend(), [](unsigned char r) { return r & 1; })) * page;
}

// Asks the page cache to let go of the file at `path`; whether it did.
bool dropFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    const qint64 cached = cachedBytes(path);
    return cached >= 0 && cached <= 1024 * 1024;
}

const QString kCannotDrop
    = QStringLiteral("the file's pages cannot be dropped from the page cache here (a file system in memory)");

} // namespace

// The whole-file check: what it finds, what it lets pass, how it ends when asked to stop and
// how it shares the file with the application's writes.
class TstDatabaseCheck : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;

    QString primary() const { return m_env->appSupport() + QStringLiteral("/kestrune.db"); }

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_env.reset();
    }

    // An index that lacks rows of its table hides them from the transcript; the check, run
    // off the launch, finds it and the database stops writing.
    void theCheckFindsAnIndexThatLacksRows()
    {
        const TwoConversations made = makeTwoConversations(primary(), 300);
        const QString sql = QStringLiteral("CREATE INDEX idx_messages_session ON messages(sessionId, createdAt)");
        {
            // Rows added while the index was declared to take none of them.
            SqliteConnection db(primary());
            db.execute(QStringLiteral("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '%1 WHERE 0' "
                                      "WHERE name = 'idx_messages_session'")
                           .arg(sql));
        }
        {
            SqliteConnection db(primary());
            db.execute(QStringLiteral("INSERT INTO messages SELECT upper(hex(randomblob(16))), sessionId, role, "
                                      "contentJson, '2024-02-01 00:00:00.000', NULL FROM messages WHERE sessionId = "
                                      "'%1'")
                           .arg(StoredValues::uuidText(made.shortOne.id)));
            db.execute(QStringLiteral("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '%1' WHERE name = "
                                      "'idx_messages_session'")
                           .arg(sql));
        }

        auto database = std::make_shared<AppDatabase>(primary());
        QCOMPARE(SessionManager(database).fetchMessages(made.shortOne.id).size(), 5); // five are hidden
        HeardDamage heard;
        database->onDamage([&heard](const QString &reason) { heard.add(reason); });
        QVERIFY(database->isCheckDue()); // never checked before
        QVERIFY(database->startCheckIfDue());
        database->waitForCheck();

        QCOMPARE(heard.all().size(), 1);
        QVERIFY2(heard.all().constFirst().startsWith(QLatin1String("index idx_messages_session lacks row")),
            qPrintable(heard.all().value(0)));
        QVERIFY(QFile::exists(AppDatabase::damageMarkPath(primary())));
        QVERIFY(!QFile::exists(DatabaseCheck::stampPath(primary())));
        SessionManager manager(database);
        manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        QCOMPARE(manager.lastError(), QStringLiteral("Failed to create session. Your message may not be saved."));
    }

    // A healthy file holds NULLs in indexed columns (a task that is never due has no next run):
    // its entries are found as any other, and nothing is called damaged.
    void nullsInIndexedColumnsAreNoDamage()
    {
        QDir().mkpath(m_env->appSupport());
        {
            AppDatabase database(primary());
            database.write([](SqliteConnection &db) {
                db.execute(QStringLiteral(
                    "INSERT INTO scheduled_tasks (id, name, prompt, cronExpression, enabled, lastRunAt, nextRunAt, "
                    "createdAt) VALUES ('A', 'never due', 'p', '0 9 31 2 *', 0, NULL, NULL, '2024-01-01 "
                    "00:00:00.000'), "
                    "('B', 'due', 'p', '0 9 * * *', 1, NULL, '2024-01-02 09:00:00.000', '2024-01-01 00:00:00.000')"));
            });
            database.close();
        }
        SqliteConnection reader(primary(), SqliteConnection::OpenMode::ReadOnly);
        const DatabaseCheck::Result result = DatabaseCheck::run(reader);
        QVERIFY2(!result.fault, qPrintable(result.fault.value_or(QString())));
        QVERIFY(result.rowsRead > 0);
    }

    // Asked to stop at any point of the walk (a row of a table, an entry of an index), the
    // check reads nothing more: a quit never waits for it, whatever the rows hold. Rows of
    // 200 kB each, as long replies are.
    void aStopIsHeardBeforeTheNextRow()
    {
        QDir().mkpath(m_env->appSupport());
        {
            auto database = std::make_shared<AppDatabase>(primary());
            SessionManager sessions(database);
            const ConversationSession session = sessions.createSession(QStringLiteral("p"), QStringLiteral("m"));
            for (int i = 0; i < 40; ++i)
                sessions.addMessage(
                    Message::text(session.id, MessageRole::Assistant, longMessageText(i).repeated(700)));
            database->close();
        }
        SqliteConnection reader(primary(), SqliteConnection::OpenMode::ReadOnly);
        DatabaseCheck::Options whole;
        whole.sliceRows = 1;
        const qint64 steps = DatabaseCheck::run(reader, whole).rowsRead;
        QVERIFY(steps > 80);

        for (qint64 stopAt = 1; stopAt < steps; ++stopAt) {
            std::atomic<bool> stop {false};
            DatabaseCheck::Options options;
            options.sliceRows = 1;
            options.stop = &stop;
            qint64 readWhenStopped = -1;
            options.progress = [&](double, qint64 rowsRead) {
                if (rowsRead >= stopAt && !stop) {
                    stop = true;
                    readWhenStopped = rowsRead;
                }
            };
            const DatabaseCheck::Result result = DatabaseCheck::run(reader, options);
            QVERIFY2(result.stopped, qPrintable(QString::number(stopAt)));
            QCOMPARE(result.rowsRead, readWhenStopped);
            QVERIFY(!result.fault);
            QVERIFY(!reader.inTransaction());
        }
    }

    // A quit while SQLite is in the middle of one long step of the check: close() interrupts
    // the step instead of waiting for it, so it returns while the step had most of its rows
    // still to read. The file is left as it was, with the check still due.
    void closeInterruptsTheCheckMidStatement()
    {
        makeTwoConversations(primary(), 2000);
        int rows = 0;
        {
            SqliteConnection db(primary(), SqliteConnection::OpenMode::ReadOnly);
            rows = db.scalar(QStringLiteral("SELECT count(*) FROM messages")).toInt();
        }
        QVERIFY(rows >= 2000);
        SlowMax slow;
        DatabaseCheckRunner::setConnectionSeam([&slow](SqliteConnection &connection) {
            sqlite3_create_function_v2(
                connection.handle(), "max", 1, SQLITE_UTF8, &slow, nullptr, &SlowMax::step, &SlowMax::final, nullptr);
        });
        const auto noSeam = qScopeGuard([] { DatabaseCheckRunner::setConnectionSeam({}); });

        auto database = std::make_shared<AppDatabase>(primary());
        QVERIFY(database->startCheckIfDue());
        QTRY_VERIFY(slow.rows > 0);
        database->close();
        QVERIFY2(slow.rows < rows,
            qPrintable(QStringLiteral("close() waited for the step to read all %1 rows").arg(slow.rows.load())));
        QVERIFY(!DatabaseCheck::lastChecked(primary()).has_value());
        QVERIFY(!QFile::exists(AppDatabase::damageMarkPath(primary())));
        DatabaseCheckRunner::setConnectionSeam({});
        QVERIFY(std::make_shared<AppDatabase>(primary())->isCheckDue());
    }

    // Between two slices the check holds no snapshot: what the application wrote meanwhile is
    // folded from the log into the file at once, and the log does not grow with the check.
    void theLogIsFoldedBetweenSlices()
    {
        makeTwoConversations(primary(), 2000);
        SqliteConnection writer(primary(), SqliteConnection::OpenMode::ReadWrite);
        writer.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        SqliteConnection reader(primary(), SqliteConnection::OpenMode::ReadOnly);
        DatabaseCheck::Options options;
        options.sliceRows = 64;
        int slices = 0;
        int logFrames = -1;
        int folded = -1;
        options.betweenSlices = [&] {
            ++slices;
            if (slices == 3)
                writer.execute(QStringLiteral("INSERT INTO sessions (id, title, providerId, modelId, createdAt, "
                                              "updatedAt) VALUES ('NEW', 'written meanwhile', 'p', 'm', "
                                              "'2024-03-01 00:00:00.000', '2024-03-01 00:00:00.000')"));
            if (slices == 5)
                sqlite3_wal_checkpoint_v2(writer.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &folded);
        };
        const DatabaseCheck::Result result = DatabaseCheck::run(reader, options);
        QVERIFY(!result.fault);
        QVERIFY(slices > 5);
        QVERIFY(logFrames > 0);
        QCOMPARE(folded, logFrames);
    }

    // The check asks the disk for little more than it reads: a store's read or sync from the GUI
    // thread never queues behind megabytes of the check's read-ahead. Held a few megabytes into
    // a cold file, the page cache holds about what the check has read, not a window beyond it.
    void theCheckBringsInLittleMoreThanItReads()
    {
        const QString path = primary();
        makeLargeHistory(path, 48);
        auto database = std::make_shared<AppDatabase>(path);
        if (!dropFromCache(path))
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::DiskBackedTemp, kCannotDrop);

        // The check's thread is held once SQLite has read 4 MB through its connection.
        constexpr qint64 kHoldAfter = 4 * 1024 * 1024;
        struct Hold {
            std::mutex mutex;
            std::condition_variable changed;
            bool held = false;
            bool released = false;
            qint64 readBytes = 0;
            sqlite3 *connection = nullptr;
        } hold;
        DatabaseCheckRunner::setConnectionSeam([&hold](SqliteConnection &connection) {
            hold.connection = connection.handle();
            sqlite3_progress_handler(
                connection.handle(), 1000,
                [](void *data) {
                    auto *hold = static_cast<Hold *>(data);
                    int misses = 0;
                    int unused = 0;
                    sqlite3_db_status(hold->connection, SQLITE_DBSTATUS_CACHE_MISS, &misses, &unused, 0);
                    if (qint64(misses) * 4096 < kHoldAfter)
                        return 0;
                    std::unique_lock lock(hold->mutex);
                    if (!hold->held) {
                        hold->held = true;
                        hold->readBytes = qint64(misses) * 4096;
                        hold->changed.notify_all();
                    }
                    hold->changed.wait(lock, [hold] { return hold->released; });
                    return 0;
                },
                &hold);
        });
        const auto letGo = [&] {
            {
                std::lock_guard lock(hold.mutex);
                hold.released = true;
            }
            hold.changed.notify_all();
        };
        const auto noSeam = qScopeGuard([&] {
            letGo();
            database->close();
            DatabaseCheckRunner::setConnectionSeam({});
        });

        QVERIFY(database->startCheckIfDue());
        {
            std::unique_lock lock(hold.mutex);
            QVERIFY(hold.changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold.held; }));
        }
        // What SQLite has read, the rest of a chunk for each of the walk's streams, and a little
        // for the pages that the opening read.
        const qint64 cached = cachedBytes(path);
        const qint64 bound = hold.readBytes + 2 * 1024 * 1024;
        QVERIFY2(cached <= bound,
            qPrintable(QStringLiteral("the cache holds %1 KB of the file while the check has read %2 KB")
                           .arg(cached / 1024)
                           .arg(hold.readBytes / 1024)));
    }

    // What the page cache holds is read from it without asking the disk and without a pause; a
    // read from the disk is followed by a pause as long as the read took, never longer than a
    // tenth of a second (a pause also holds a quit back). The clock is the test's: each read
    // from the disk takes its step.
    void eachReadFromTheDiskIsFollowedByAPause_data()
    {
        QTest::addColumn<bool>("cold");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("a cold file, a quick disk") << true << 30 << 30;
        QTest::newRow("a cold file, a slow disk") << true << 250 << 100;
        QTest::newRow("a file in the page cache") << false << 250 << 0;
    }
    void eachReadFromTheDiskIsFollowedByAPause()
    {
        QFETCH(bool, cold);
        QFETCH(int, stepMs);
        QFETCH(int, pauseMs);
        const QString path = primary();
        makeLargeHistory(path, 4);
        if (cold) {
            if (!dropFromCache(path))
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::DiskBackedTemp, kCannotDrop);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            while (!file.read(1024 * 1024).isEmpty()) { }
            QVERIFY(cachedBytes(path) >= file.size());
        }

        std::atomic<qint64> ticks {0};
        std::mutex mutex;
        QList<std::chrono::steady_clock::duration> pauses;
        CheckFileReads::setPacingForTesting({
            [&] { return std::chrono::steady_clock::time_point() + ticks++ * std::chrono::milliseconds(stepMs); },
            [&](std::chrono::steady_clock::duration length) {
                std::lock_guard lock(mutex);
                pauses.append(length);
            },
        });
        const auto realPacing = qScopeGuard([] { CheckFileReads::setPacingForTesting({}); });
        SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly, CheckFileReads::vfsName());
        const DatabaseCheck::Result result = DatabaseCheck::run(reader);
        QVERIFY2(!result.fault, qPrintable(result.fault.value_or(QString())));
        QVERIFY(result.rowsRead > 0);

        std::lock_guard lock(mutex);
        if (pauseMs == 0) {
            QVERIFY2(pauses.isEmpty(),
                qPrintable(QStringLiteral("%1 reads of pages in the page cache went to the disk").arg(pauses.size())));
            return;
        }
        // Four megabytes in chunks of 128 kB and single pages: at least one read a chunk.
        QVERIFY2(pauses.size() >= 4 * 1024 * 1024 / CheckFileReads::chunkBytes,
            qPrintable(QStringLiteral("%1 reads of a cold file were followed by a pause").arg(pauses.size())));
        for (const auto length : std::as_const(pauses))
            QVERIFY2(length == std::chrono::milliseconds(pauseMs),
                qPrintable(QStringLiteral("a read that took %1 ms was followed by a pause of %2 µs")
                               .arg(stepMs)
                               .arg(std::chrono::duration_cast<std::chrono::microseconds>(length).count())));
    }

    // A whole file reads whole: the time is recorded, and the next launch that ended cleanly
    // has no check due; a log left behind by a killed process makes it due again.
    void aCheckIsDueAfterAnUncleanEndOrAWeek()
    {
        makeTwoConversations(primary(), 300);
        {
            auto database = std::make_shared<AppDatabase>(primary());
            QVERIFY(database->startCheckIfDue());
            database->waitForCheck();
            QVERIFY(DatabaseCheck::lastChecked(primary()).has_value());
            QVERIFY(!QFile::exists(AppDatabase::damageMarkPath(primary())));
            database->close();
        }
        {
            auto database = std::make_shared<AppDatabase>(primary());
            QVERIFY(!database->isCheckDue());
            QVERIFY(!database->startCheckIfDue());
            database->close();
        }
        {
            QFile log(primary() + QStringLiteral("-wal"));
            QVERIFY(log.open(QIODevice::WriteOnly));
        }
        QVERIFY(std::make_shared<AppDatabase>(primary())->isCheckDue());
    }
};

QTEST_GUILESS_MAIN(TstDatabaseCheck)
#include "tst_DatabaseCheck.moc"
