/*
 * Exercises a SQLite connection pool from outside, through its `write` and `read` calls, on real
 * files in a temporary environment. Every test builds its own pool with `makePool`, changes it
 * inside `write` callbacks and checks the outcome through `read`, or through the sizes of the
 * database and log files. Callbacks return plain values out of the pool, and the assertions mostly
 * run on those afterwards. Together the tests cover stored types, error codes, rollback, snapshot
 * isolation, threading, checkpointing and statement reuse.
 */
#include "core/DatabaseError.h"
#include "persistence/DatabasePool.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <QTest>
#include <QtConcurrent>
#include <sqlite3.h>

using namespace kestrune;

class TstDatabasePool : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    // Incremented before use, so the first pool in a run gets pool1.db and no two calls to
    // `makePool` share a file name.
    int m_serial = 0;

    std::unique_ptr<DatabasePool> makePool()
    {
        DatabasePool::Configuration configuration;
        // SQLite enforces foreign keys per connection, not per file, so declaring REFERENCES in
        // the schema is not enough. The rejected child insert in `failuresCarryTheResultCode`
        // depends on this statement.
        configuration.prepareStatements = {QStringLiteral("PRAGMA foreign_keys = ON")};
        auto pool = std::make_unique<DatabasePool>(
            m_env->root() + QStringLiteral("/pool%1.db").arg(++m_serial), configuration);
        pool->write([](SqliteConnection &db) {
            // `item.value` has no declared type on purpose: SQLite then applies no conversion on
            // insert, and `typeof` reports exactly what was bound. A TEXT column, for instance,
            // would turn the bound integer into text.
            db.execute(QStringLiteral("CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                      "CREATE TABLE child (id INTEGER PRIMARY KEY, parentId TEXT REFERENCES "
                                      "parent(id) ON DELETE CASCADE);"
                                      "CREATE TABLE item (value)"));
        });
        return pool;
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    // Pools are locals of the test slots, so they are destroyed before the environment that holds
    // their files goes.
    void cleanup() { m_env.reset(); }

    void valuesKeepTheirStorageClass_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("sqliteType");
        QTest::addColumn<QVariant>("readBack");
        QTest::newRow("null") << QVariant() << "null" << QVariant();
        QTest::newRow("text") << QVariant(QStringLiteral("héllo ✓ 𝄞")) << "text"
                              << QVariant(QStringLiteral("héllo ✓ 𝄞"));
        // A null QString inside a QVariant is still a string value, unlike the empty QVariant of
        // the first row, so it must be stored as empty text rather than NULL.
        QTest::newRow("empty text is not null") << QVariant(QString()) << "text" << QVariant(QStringLiteral(""));
        QTest::newRow("text with NUL") << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "text"
                                       << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        // 2^40 does not fit in 32 bits, so a binding or read that narrowed to int would lose the
        // value.
        QTest::newRow("integer") << QVariant(qint64(1) << 40) << "integer" << QVariant(qint64(1) << 40);
        // SQLite has no boolean storage class: true is stored as the integer 1 and comes back as a
        // qint64, not a bool.
        QTest::newRow("bool") << QVariant(true) << "integer" << QVariant(qint64(1));
        QTest::newRow("real") << QVariant(2.5) << "real" << QVariant(2.5);
        // The length is given explicitly because the first byte is zero; without it QByteArray
        // would stop there and be empty.
        QTest::newRow("blob") << QVariant(QByteArray("\x00\x01\xff", 3)) << "blob"
                              << QVariant(QByteArray("\x00\x01\xff", 3));
    }

    void valuesKeepTheirStorageClass()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, sqliteType);
        QFETCH(QVariant, readBack);
        auto pool = makePool();
        pool->write([&](SqliteConnection &db) {
            db.prepare(QStringLiteral("INSERT INTO item (value) VALUES (?)")).bind(1, value).execute();
        });
        // The table holds just the one row inserted above, since each data row runs with a new
        // pool. The column is read twice, as SQLite's name for its type and as the converted
        // value.
        const auto [type, stored] = pool->read([](SqliteConnection &db) {
            SqliteStatement statement = db.prepare(QStringLiteral("SELECT typeof(value), value FROM item"));
            statement.step();
            return std::pair(statement.text(0), statement.value(1));
        });
        QCOMPARE(type, sqliteType);
        // Compared separately because QVariant equality promotes between numeric types: an int 1
        // would equal a qint64 1 and hide a wrong type.
        QCOMPARE(stored.typeId(), readBack.typeId());
        QCOMPARE(stored, readBack);
    }

    void failuresCarryTheResultCode()
    {
        auto pool = makePool();
        pool->write([](SqliteConnection &db) { db.execute(QStringLiteral("INSERT INTO parent VALUES ('a')")); });
        try {
            pool->write([](SqliteConnection &db) { db.execute(QStringLiteral("INSERT INTO parent VALUES ('a')")); });
            QFAIL("a duplicate key was accepted");
        } catch (const DatabaseError &error) {
            // This is the primary result code, 19. SQLite's extended code for a duplicate primary
            // key is 1555, whose low byte is 19, so reporting extended codes would fail here.
            QCOMPARE(error.code(), SQLITE_CONSTRAINT);
            QVERIFY2(error.message().contains(QLatin1String("UNIQUE constraint failed: parent.id")),
                qPrintable(error.message()));
        }
        // Foreign keys are enforced on the writer.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, pool->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("INSERT INTO child (parentId) VALUES ('missing')"));
        }));
        try {
            // The statement is never stepped: preparing it is enough to raise the error.
            pool->read([](SqliteConnection &db) { db.prepare(QStringLiteral("SELECT nonsense FROM nowhere")); });
            QFAIL("a bad statement was prepared");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code(), SQLITE_ERROR);
            QVERIFY(error.message().contains(QLatin1String("no such table: nowhere")));
        }
    }

    void failedWriteRollsBackEverything()
    {
        auto pool = makePool();
        // The exception does not come from the database, and the insert before it has already
        // succeeded. `write` must therefore undo work on any exception and let the original type
        // through to the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("INSERT INTO parent VALUES ('a')"));
            throw std::runtime_error("work failed");
        }));
        const qint64 count
            = pool->read([](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM parent")); })
                  .toLongLong();
        QCOMPARE(count, 0);
        // The writer is usable again afterwards.
        pool->write([](SqliteConnection &db) { db.execute(QStringLiteral("INSERT INTO parent VALUES ('b')")); });
    }

    void readersRefuseWritesAndNestedWritesAreRefused()
    {
        auto pool = makePool();
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
            pool->read([](SqliteConnection &db) { db.execute(QStringLiteral("INSERT INTO parent VALUES ('x')")); }));
        // The inner call comes from the thread already inside a write, so waiting for the writer
        // would never end; it has to throw. The exception also passes through the outer write, and
        // the insert below shows that the writer was released.
        QVERIFY_THROWS_EXCEPTION(
            DatabaseError, pool->write([&](SqliteConnection &) { pool->write([](SqliteConnection &) {}); }));
        pool->write([](SqliteConnection &db) { db.execute(QStringLiteral("INSERT INTO parent VALUES ('y')")); });
    }

    void readSeesOneCommittedStateWhileWritesCommit()
    {
        auto pool = makePool();
        pool->write([](SqliteConnection &db) { db.execute(QStringLiteral("INSERT INTO parent VALUES ('a')")); });
        const auto counts = pool->read([&](SqliteConnection &db) {
            // This count must come before the other thread's commit: it is the state that the
            // second count is held against.
            const qint64 before = db.scalar(QStringLiteral("SELECT COUNT(*) FROM parent")).toLongLong();
            // Another thread commits while this read is open; the read must not see it.
            QtConcurrent::run([&] {
                // Waiting here keeps the read open until the commit is done, so a writer that had
                // to wait for readers would hang the test.
                pool->write([](SqliteConnection &w) { w.execute(QStringLiteral("INSERT INTO parent VALUES ('b')")); });
            }).waitForFinished();
            const qint64 after = db.scalar(QStringLiteral("SELECT COUNT(*) FROM parent")).toLongLong();
            return std::pair(before, after);
        });
        QCOMPARE(counts.first, 1);
        QCOMPARE(counts.second, 1);
        const qint64 now
            = pool->read([](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM parent")); })
                  .toLongLong();
        QCOMPARE(now, 2);
    }

    void manyThreadsShareThePool()
    {
        auto pool = makePool();
        QList<QFuture<void>> workers;
        for (int t = 0; t < 8; ++t) {
            // `t` is captured by value because the loop changes it while workers run. `pool` can
            // be a reference because every worker is waited for before the function ends.
            workers.append(QtConcurrent::run([&pool, t] {
                for (int i = 0; i < 50; ++i) {
                    pool->write([&](SqliteConnection &db) {
                        db.prepare(QStringLiteral("INSERT INTO item (value) VALUES (?)"))
                            .bind(1, t * 1000 + i)
                            .execute();
                    });
                    pool->read([](SqliteConnection &db) { db.scalar(QStringLiteral("SELECT COUNT(*) FROM item")); });
                }
            }));
        }
        for (auto &worker : workers)
            worker.waitForFinished();
        const qint64 count
            = pool->read([](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM item")); })
                  .toLongLong();
        // 8 workers times 50 inserts each; a smaller count means a write was lost.
        QCOMPARE(count, 400);
    }

    void checkpointsKeepTheLogBounded()
    {
        auto pool = makePool();
        const QByteArray page(12000, 'k'); // about 3 pages a write
        auto writeMany = [&](int count) {
            for (int i = 0; i < count; ++i) {
                pool->write([&](SqliteConnection &db) {
                    db.prepare(QStringLiteral("INSERT INTO item (value) VALUES (?)")).bind(1, QVariant(page)).execute();
                });
            }
        };
        // Below the size at which the writer would checkpoint itself: only the checkpointing
        // thread can have copied the pages into the file.
        writeMany(1000);
        const qint64 written = qint64(1000) * page.size();
        // Polled, because the copying happens on another thread. 1000 writes of 12,000 bytes make
        // 12,000,000, so the file must pass 6,000,000.
        QTRY_VERIFY(QFileInfo(pool->path()).size() > written / 2);

        // A long burst: the log starts over instead of growing with it.
        writeMany(3000);
        const qint64 wal = QFileInfo(pool->path() + QStringLiteral("-wal")).size();
        // All 4000 writes carry 48,000,000 bytes, and the limit works out at 36,000,000. A log
        // that never started over would hold at least the full 48,000,000 and fail.
        QVERIFY2(wal < 4 * written * 3 / 4, qPrintable(QString::number(wal)));
        const qint64 count
            = pool->read([](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM item")); })
                  .toLongLong();
        QCOMPARE(count, 4000);
    }

    void cachedStatementsAreResetBetweenUses()
    {
        auto pool = makePool();
        pool->write([](SqliteConnection &db) {
            for (int i = 0; i < 3; ++i)
                db.prepare(QStringLiteral("INSERT INTO item (value) VALUES (?)")).bind(1, i).execute();
        });
        pool->read([](SqliteConnection &db) {
            const QString sql = QStringLiteral("SELECT value FROM item ORDER BY value");
            {
                // The inner scope ends this statement's use before the same text is prepared
                // again, with two of its three rows still unread.
                SqliteStatement half = db.prepare(sql);
                QVERIFY(half.step()); // abandoned after the first row
            }
            SqliteStatement again = db.prepare(sql);
            QVERIFY(again.step());
            // Without a reset the reused statement would carry on at the second row and give 1.
            QCOMPARE(again.int64(0), 0);
            // The same text in use twice at once gets a second statement.
            SqliteStatement nested = db.prepare(sql);
            // `again` is still alive on its first row here. If both shared one statement, this
            // step would move it on and give 1 instead of 0.
            QVERIFY(nested.step());
            QCOMPARE(nested.int64(0), 0);
        });
    }
};

QTEST_GUILESS_MAIN(TstDatabasePool)
#include "tst_DatabasePool.moc"
