/*
 * Stores sessions through the database's write callbacks, reads them back through read callbacks,
 * and compares whole sessions, title lists and counts. Each test function, and each data row,
 * starts on a new database file, because init() builds environment, database and store anew and
 * cleanup() takes them down. The expected order follows from the fixed updatedAt values the
 * helpers set, not from the order of saving. The last tests cover how the session table relates to
 * messages and runs, and a row that cannot be read.
 */
#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"
#include "persistence/TaskRunStore.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

namespace {

// Both parsed dates are dereferenced unchecked, so updatedAt has to be in a form parseDate()
// accepts. The system prompt stays unset, and the id is whatever a new ConversationSession brings.
ConversationSession makeSession(const QString &title, const QString &updatedAt, bool archived = false)
{
    ConversationSession session;
    session.title = title;
    session.providerId = QStringLiteral("anthropic");
    session.modelId = QStringLiteral("model");
    session.createdAt = *StoredValues::parseDate(QStringLiteral("2024-01-01 00:00:00.000"));
    session.updatedAt = *StoredValues::parseDate(updatedAt);
    session.isArchived = archived;
    return session;
}

QStringList titles(const QList<ConversationSession> &sessions)
{
    QStringList result;
    for (const ConversationSession &session : sessions)
        result.append(session.title);
    return result;
}

} // namespace

class TstSessionStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<SessionStore> m_store;

    void save(const ConversationSession &session)
    {
        m_db->write([&](SqliteConnection &db) { m_store->save(session, db); });
    }

    // Three active sessions (b newest) and four archived ones.
    void saveMixture()
    {
        // Saved out of date order on purpose: by updatedAt the result is b (3 Feb), c (2 Feb), a
        // (1 Feb), which neither the saving order nor its reverse would give.
        save(makeSession(QStringLiteral("a"), QStringLiteral("2024-02-01 10:00:00.000")));
        save(makeSession(QStringLiteral("b"), QStringLiteral("2024-02-03 10:00:00.000")));
        save(makeSession(QStringLiteral("c"), QStringLiteral("2024-02-02 10:00:00.000")));
        // The archived sessions date from 1 to 4 March, later than the active ones, so any that
        // slipped into an active list would stand at its front.
        for (int i = 0; i < 4; ++i)
            save(makeSession(
                QStringLiteral("archived%1").arg(i), QStringLiteral("2024-03-0%1 00:00:00.000").arg(i + 1), true));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/sessions.db"));
        m_store = std::make_unique<SessionStore>(m_db);
    }
    void cleanup()
    {
        // The reverse of init(): the store shares the database, and the database file lies under
        // the environment's root, so the environment goes last.
        m_store.reset();
        m_db.reset();
        m_env.reset();
    }

    void savesAndReadsBackEveryField()
    {
        ConversationSession session = makeSession(QStringLiteral("Trip ✈"), QStringLiteral("2024-02-01 10:00:00.123"));
        session.systemPrompt = QString(); // empty, not absent
        save(session);
        ConversationSession other = makeSession(QStringLiteral("No prompt"), QStringLiteral("2024-01-01 10:00:00.000"));
        save(other);
        const auto all = m_db->read([&](SqliteConnection &db) { return m_store->fetchAll(true, db); });
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0), session);
        // Checks the optional itself: an empty prompt written as NULL would come back as absent,
        // like the one of the second session.
        QVERIFY(all.at(0).systemPrompt.has_value());
        QCOMPARE(all.at(1), other);
        QVERIFY(!all.at(1).systemPrompt.has_value());
    }

    void listsNewestFirstAndLeavesArchivedOut()
    {
        saveMixture();
        m_db->read([&](SqliteConnection &db) {
            QCOMPARE(titles(m_store->fetchAll(false, db)), (QStringList {"b", "c", "a"}));
            QCOMPARE(titles(m_store->fetchAll(true, db)),
                (QStringList {"archived3", "archived2", "archived1", "archived0", "b", "c", "a"}));
            // The limit has to count active sessions only. Taking the five newest rows first and
            // then dropping archived ones would leave just b, since four of those five are
            // archived.
            QCOMPARE(titles(m_store->fetchRecent(5, db)), (QStringList {"b", "c", "a"}));
            QCOMPARE(titles(m_store->fetchRecent(2, db)), (QStringList {"b", "c"}));
            QCOMPARE(m_store->fetchRecent(0, db).size(), 0);
            QCOMPARE(m_store->count(false, db), 3);
            QCOMPARE(m_store->count(true, db), 7);
        });
    }

    void touchAndRetitleMoveASessionToTheFront_data()
    {
        QTest::addColumn<bool>("retitle");
        QTest::addColumn<QString>("expectedFirst");
        QTest::newRow("touch") << false << "a";
        QTest::newRow("retitle") << true << "renamed";
    }

    void touchAndRetitleMoveASessionToTheFront()
    {
        QFETCH(bool, retitle);
        QFETCH(QString, expectedFirst);
        saveMixture();
        const auto sessions = m_db->read([&](SqliteConnection &db) { return m_store->fetchAll(false, db); });
        // The list is newest first, so the last entry is a, dated 1 February 2024. To reach the
        // front, both changes must give it an updatedAt later than b's.
        const ConversationSession oldest = sessions.last();
        m_db->write([&](SqliteConnection &db) {
            if (retitle)
                m_store->updateTitle(oldest.id, QStringLiteral("renamed"), db);
            else
                m_store->touch(oldest.id, db);
        });
        const auto after = m_db->read([&](SqliteConnection &db) { return m_store->fetchAll(false, db); });
        QCOMPARE(titles(after), (QStringList {expectedFirst, "b", "c"}));
        QVERIFY(after.first().updatedAt > oldest.updatedAt);
        QCOMPARE(after.first().createdAt, oldest.createdAt);
    }

    void unknownIdsChangeNothing()
    {
        saveMixture();
        const auto before = m_db->read([&](SqliteConnection &db) { return m_store->fetchAll(true, db); });
        // Neither call may throw for an id that has no row. Whole sessions are compared
        // afterwards, so a changed updatedAt would show as well as a changed title.
        m_db->write([&](SqliteConnection &db) {
            m_store->updateTitle(QUuid::createUuid(), QStringLiteral("x"), db);
            m_store->touch(QUuid::createUuid(), db);
        });
        QCOMPARE(m_db->read([&](SqliteConnection &db) { return m_store->fetchAll(true, db); }), before);
    }

    void savingTheSameIdTwiceFailsAndKeepsTheFirst()
    {
        ConversationSession session = makeSession(QStringLiteral("first"), QStringLiteral("2024-02-01 10:00:00.000"));
        save(session);
        session.title = QStringLiteral("second");
        // save() only inserts: a second session with a known id is refused, not taken as an
        // update.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, save(session));
        QCOMPARE(titles(m_db->read([&](SqliteConnection &db) { return m_store->fetchAll(true, db); })),
            QStringList {"first"});
    }

    void deleteAllTakesMessagesAndKeepsRuns()
    {
        const ConversationSession session = makeSession(QStringLiteral("s"), QStringLiteral("2024-02-01 10:00:00.000"));
        save(session);
        MessageStore messages(m_db);
        m_db->write([&](SqliteConnection &db) {
            messages.save(Message::text(session.id, MessageRole::User, QStringLiteral("hi")), db);
        });
        TaskRunStore runs(m_db);
        TaskRun run;
        run.sessionId = session.id;
        run.label = QStringLiteral("run");
        run.startedAt = StoredValues::now();
        runs.insertRun(run);

        m_db->write([&](SqliteConnection &db) { m_store->deleteAll(db); });
        m_db->read([&](SqliteConnection &db) {
            QCOMPARE(m_store->count(true, db), 0);
            QCOMPARE(messages.fetchMessages(session.id, db).size(), 0);
        });
        const auto kept = runs.fetchRecentRuns(10);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().id, run.id);
        // The run's row survives with its link to the session cleared, while the messages go with
        // their session.
        QVERIFY(!kept.first().sessionId);
    }

    void anUnreadableRowFailsTheWholeList()
    {
        saveMixture();
        // The insert names no columns, so it has to give a value for each column of sessions and
        // must be extended when the table grows. The final 0 leaves the row unarchived, so
        // fetchAll(false) reaches it.
        m_db->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("INSERT INTO sessions VALUES ('not-a-uuid', 't', 'p', 'm', NULL, "
                                      "'2024-01-01', '2024-01-01', 0)"));
        });
        // Caught by hand because the code and the message are checked too. The three readable
        // sessions do not help: one bad id makes the whole call throw.
        try {
            m_db->read([&](SqliteConnection &db) { return m_store->fetchAll(false, db); });
            QFAIL("an unreadable row was accepted");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code(), 1);
            QCOMPARE(error.message(), QStringLiteral("Invalid session UUID: not-a-uuid"));
        }
    }
};

QTEST_GUILESS_MAIN(TstSessionStore)
#include "tst_SessionStore.moc"
