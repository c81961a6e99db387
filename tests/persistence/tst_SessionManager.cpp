/*
 * Checks that a SessionManager's session list, open conversation, kept histories and error text
 * agree with what its SQLite database holds. Tests put rows in with raw SQL or through a second
 * connection, call the manager, then compare its lists with the stored rows and the log. Failures
 * are made real by triggers that abort a write, by renaming a table, or by rows the manager cannot
 * read. Because a manager may answer from memory, proof that something was stored comes from a
 * direct query or from a second manager on the same file. A new environment and database surround
 * each test, so counts of rows and log lines start from nothing.
 */
#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionManager.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;

namespace {

// The flush comes before the read so that lines logged just before the call are counted too. A
// line counts once however often it holds the needle, and at most the 100000 newest lines are
// looked at.
int logLinesContaining(const QString &needle)
{
    DiagnosticLogger::flush();
    int count = 0;
    for (const QString &line : DiagnosticLogger::recentLines(100000))
        count += line.contains(needle) ? 1 : 0;
    return count;
}

// Keeps the order of the list, so one comparison checks both which sessions are there and how they
// are sorted.
QStringList titles(const QList<ConversationSession> &sessions)
{
    QStringList result;
    for (const ConversationSession &session : sessions)
        result.append(session.title);
    return result;
}

} // namespace

class TstSessionManager : public QObject {
    Q_OBJECT

private:
    // Owns the folder the database file lies in, so it has to be made before m_db and released
    // after it.
    std::unique_ptr<test::TestEnvironment> m_env;
    // Shared with the managers under test; the helpers below also use it to change or read rows
    // without the manager being told.
    std::shared_ptr<AppDatabase> m_db;

    // Goes straight to the database, past any SessionManager: a manager that already exists learns
    // of the change when it next reads, not from this call.
    void sql(const QString &statements)
    {
        m_db->write([&](SqliteConnection &db) { db.execute(statements); });
    }
    // Makes one kind of write on one table fail inside SQLite. Both %1 markers take the event and
    // both %2 markers the table, so INSERT and sessions give a trigger fail_INSERT_sessions that
    // runs before an insert into sessions. The abort undoes the statement and reaches the caller
    // as an error. The trigger stays until it is dropped by that name or the test's database goes.
    void failWrites(const QString &event, const QString &table)
    {
        sql(QStringLiteral("CREATE TRIGGER fail_%1_%2 BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'injected "
                           "failure'); END")
                .arg(event, table));
    }
    // The values are matched to the columns by position, so a change to the sessions table has to
    // be followed here. The title goes into the SQL text as it is and must hold no single quote.
    // The caller chooses updatedAt because the list is sorted by it.
    void addSession(const QString &title, const QString &updatedAt, bool archived = false)
    {
        sql(QStringLiteral("INSERT INTO sessions VALUES ('%1', '%2', 'p', 'm', NULL, '2024-01-01 00:00:00.000', "
                           "'%3', %4)")
                .arg(StoredValues::uuidText(QUuid::createUuid()), title, updatedAt)
                .arg(archived ? 1 : 0));
    }
    // Gives the time as the stored text, not as a date, or a null string when no row has this id.
    // The text starts with the year and has a fixed layout, so comparing two of them as strings
    // compares the times.
    QString storedUpdatedAt(const QUuid &id)
    {
        return m_db->read([&](SqliteConnection &db) {
            SqliteStatement statement = db.prepare(QStringLiteral("SELECT updatedAt FROM sessions WHERE id = ?"));
            statement.bind(1, StoredValues::uuidText(id));
            return statement.step() ? statement.text(0) : QString();
        });
    }
    // Counts the rows of all sessions, including rows the manager cannot read, which its own lists
    // would leave out.
    qint64 messageCount()
    {
        return m_db
            ->read([](SqliteConnection &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM messages")); })
            .toLongLong();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each row of a data-driven one, so an
    // injected trigger or a renamed table does not reach the next.
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/manager.db"));
    }
    // Runs after each test, also a failed one. The database is let go before the environment that
    // holds its file.
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_db.reset();
        m_env.reset();
    }

    // The archived session has the newest time of the three, so it would come first if it were not
    // filtered out. Loading the list neither opens a conversation nor leaves an error.
    void startsWithTheActiveSessionsNewestFirst()
    {
        addSession(QStringLiteral("old"), QStringLiteral("2024-01-01 00:00:00.000"));
        addSession(QStringLiteral("hidden"), QStringLiteral("2024-06-01 00:00:00.000"), true);
        addSession(QStringLiteral("new"), QStringLiteral("2024-03-01 00:00:00.000"));
        SessionManager manager(m_db);
        QCOMPARE(titles(manager.sessions()), (QStringList {"new", "old"}));
        QVERIFY(!manager.currentSession());
        QVERIFY(manager.currentMessages().isEmpty());
        QVERIFY(manager.lastError().isEmpty());
    }

    void createSessionPutsItFirst()
    {
        addSession(QStringLiteral("old"), QStringLiteral("2024-01-01 00:00:00.000"));
        SessionManager manager(m_db);
        // Watching starts after the constructor, so the signal counted below comes from
        // createSession and not from the first load.
        QSignalSpy changed(&manager, &SessionManager::sessionsChanged);
        const ConversationSession created
            = manager.createSession(QStringLiteral("anthropic"), QStringLiteral("m1"), QStringLiteral("Be brief."));
        QCOMPARE(created.title, QStringLiteral("New conversation"));
        QCOMPARE(created.systemPrompt, std::optional<QString>(QStringLiteral("Be brief.")));
        QVERIFY(!created.isArchived);
        // The older row is from 2024 and the new session has the present time, so it belongs in
        // front; the whole value has to match what was returned, not just its id.
        QCOMPARE(manager.sessions().first(), created);
        QCOMPARE(manager.sessions().size(), 2);
        QCOMPARE(changed.size(), 1);
        // Creating a session does not open it: callers have to call setCurrentSession themselves.
        QVERIFY(!manager.currentSession());
        // Stored: a fresh manager sees it.
        SessionManager other(m_db);
        QCOMPARE(other.sessions().first().id, created.id);
    }

    // A session the database refused is no deleted one: its message is refused for the
    // database's reason, and once writes go through the session is stored with it.
    void createSessionFailureStillReturnsTheSession()
    {
        // The trigger is in place before the manager exists; loading still works, since only
        // inserts into sessions are refused.
        failWrites(QStringLiteral("INSERT"), QStringLiteral("sessions"));
        SessionManager manager(m_db);
        const ConversationSession created = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        QCOMPARE(created.title, QStringLiteral("New conversation"));
        // The returned session is usable, but it is not listed as long as no row stands behind it.
        QVERIFY(manager.sessions().isEmpty());
        QCOMPARE(manager.lastError(), QStringLiteral("Failed to create session. Your message may not be saved."));
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [SessionManager] Failed to create session: ")), 1);

        // Accepted as the current session although the list does not hold it, so the user can go
        // on typing in it.
        manager.setCurrentSession(created);
        const Message refused = Message::text(created.id, MessageRole::User, QStringLiteral("hello"));
        // The trigger is still there, so the session cannot be stored now either, and the message
        // must not be left in the database or on screen without it.
        QVERIFY(!manager.addMessage(refused));
        QCOMPARE(manager.lastError(), QStringLiteral("Message failed to save. The reason is in the diagnostic log."));
        QCOMPARE(messageCount(), 0);
        QVERIFY(manager.currentMessages().isEmpty());

        sql(QStringLiteral("DROP TRIGGER fail_INSERT_sessions"));
        // The same message is sent again without another createSession. That the session then
        // appears in the list and in the database shows addMessage storing the missing session
        // along with it, and the success clears the earlier error.
        QVERIFY(manager.addMessage(refused));
        QVERIFY(manager.lastError().isEmpty());
        QCOMPARE(manager.currentMessages(), QList<Message> {refused});
        QCOMPARE(manager.sessions().size(), 1);
        QCOMPARE(SessionManager(m_db).fetchMessages(created.id), QList<Message> {refused});
    }

    // Unlike a session whose insert failed, this id was never handed out by the manager, so there
    // is nothing to store it from: the message is treated as one for a deleted session.
    void addMessageForAnUnknownSessionIsDropped()
    {
        SessionManager manager(m_db);
        const ConversationSession session = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        manager.setCurrentSession(session);
        const QUuid stranger = QUuid::createUuid();
        // Set up after the session was created and opened, so it counts just the one change the
        // dropped message causes.
        QSignalSpy errors(&manager, &SessionManager::lastErrorChanged);
        manager.addMessage(Message::text(stranger, MessageRole::User, QStringLiteral("hello")));
        QCOMPARE(messageCount(), 0);
        QVERIFY(manager.currentMessages().isEmpty());
        QCOMPARE(manager.lastError(), QStringLiteral("Message could not be saved — session was deleted."));
        QCOMPARE(errors.size(), 1);
        // Logged as a warning with the id in its stored text form, so a dropped message can be
        // traced to its session.
        QCOMPARE(logLinesContaining(QStringLiteral("[WARN] [SessionManager] Dropping message for deleted session ")
                     + StoredValues::uuidText(stranger)),
            1);
    }

    void addMessageStoresAndAppendsOnlyForTheCurrentSession()
    {
        addSession(QStringLiteral("other"), QStringLiteral("2024-01-01 00:00:00.000"));
        SessionManager manager(m_db);
        const ConversationSession mine = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        // Sorted last because its time is from 2024, while the session just created has the
        // present time.
        const ConversationSession other = manager.sessions().last();
        manager.setCurrentSession(mine);
        const QList<ConversationSession> order = manager.sessions();

        const Message first = Message::text(mine.id, MessageRole::User, QStringLiteral("one"));
        manager.addMessage(first);
        QCOMPARE(manager.currentMessages(), QList<Message> {first});

        const QString otherBefore = storedUpdatedAt(other.id);
        // Goes to a session that is not open: it must reach the database, where the count becomes
        // two, but not the messages on screen.
        manager.addMessage(Message::text(other.id, MessageRole::User, QStringLiteral("elsewhere")));
        QCOMPARE(manager.currentMessages(), QList<Message> {first});
        QCOMPARE(messageCount(), 2);
        // A text comparison: the stored 2024 time against the present one written by addMessage.
        QVERIFY(storedUpdatedAt(other.id) > otherBefore);
        QCOMPARE(manager.sessions(), order); // memory keeps its order and times
        QVERIFY(manager.lastError().isEmpty());
    }

    // Whatever part of the write fails, the message is refused whole: stored with its session's
    // new time or not at all.
    void addMessageFailures_data()
    {
        // Each row names the table and event to make fail. Empty names stand for the third case,
        // in which no trigger is set and the session is deleted instead.
        QTest::addColumn<QString>("failingTable");
        QTest::addColumn<QString>("failingEvent");
        QTest::addColumn<QString>("words");
        const QString unknown = QStringLiteral("Message failed to save. The reason is in the diagnostic log.");
        QTest::newRow("message insert") << "messages"
                                        << "INSERT" << unknown;
        // Here the message insert itself would succeed and the update of its session's time is
        // what fails, so a message left behind would show that the two are not one transaction.
        QTest::newRow("session touch") << "sessions"
                                       << "UPDATE" << unknown;
        QTest::newRow("session deleted meanwhile") << ""
                                                   << ""
                                                   << "Message could not be saved — session was deleted.";
    }

    void addMessageFailures()
    {
        QFETCH(QString, failingTable);
        QFETCH(QString, failingEvent);
        QFETCH(QString, words);
        SessionManager manager(m_db);
        const ConversationSession session = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        const Message earlier = Message::text(session.id, MessageRole::User, QStringLiteral("earlier"));
        manager.addMessage(earlier);
        // Fills the manager's kept history before the failure, so the last checks can tell whether
        // a refused message slipped into it.
        QCOMPARE(manager.fetchMessages(session.id).size(), 1); // kept in memory from here
        manager.setCurrentSession(session);
        if (failingTable.isEmpty())
            sql(QStringLiteral("DELETE FROM sessions"));
        else
            failWrites(failingEvent, failingTable);

        const Message message = Message::text(session.id, MessageRole::User, QStringLiteral("hi"));
        QVERIFY(!manager.addMessage(message));
        QCOMPARE(manager.lastError(), words);
        // With the session deleted, "earlier" must be gone as well: its row goes with the session,
        // and the kept history must not go on serving it. In the other two cases it is still
        // there.
        const QList<Message> earlierLeft = failingTable.isEmpty() ? QList<Message> {} : QList<Message> {earlier};
        QCOMPARE(messageCount(), earlierLeft.size());
        // Empty even where "earlier" is still stored: this test never calls loadMessages, and a
        // refused message is not appended.
        QVERIFY(manager.currentMessages().isEmpty());
        // A message the database refused is not in the kept history either.
        QCOMPARE(manager.fetchMessages(session.id), earlierLeft);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [SessionManager] Failed to add message: ")), 1);
    }

    // Follows one manager whose kept history must stay equal to the file while a second connection
    // changes the same conversation. The steps build on one another, so their order matters.
    void historyIsKeptAndFollowsOtherWriters()
    {
        SessionManager manager(m_db);
        const ConversationSession session = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        // Another connection to the same file, as a scheduled run has.
        auto other = std::make_shared<AppDatabase>(m_db->path());
        // Saves through the other connection alone, so the first manager gets no call that could
        // tell it about the message.
        const auto writeElsewhere = [&](const QString &text) {
            const Message message = Message::text(session.id, MessageRole::User, text);
            other->write([&](SqliteConnection &db) { MessageStore(other).save(message, db); });
        };
        // A manager made for this one read has no history kept from before, so its answer comes
        // from the rows as they are now.
        const auto stored = [&] { return SessionManager(other).fetchMessages(session.id); };
        const auto texts = [](const QList<Message> &messages) {
            QStringList result;
            for (const Message &message : messages)
                result.append(message.textContent());
            return result;
        };

        manager.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("one")));
        QCOMPARE(texts(manager.fetchMessages(session.id)), QStringList {"one"});
        manager.addMessage(Message::text(session.id, MessageRole::Assistant, QStringLiteral("two")));
        // "two" was added after the history was first read, so it must have been added to the kept
        // list in the right place.
        QCOMPARE(manager.fetchMessages(session.id), stored());

        // Served from memory: a change in place, which nothing makes, is not seen...
        sql(QStringLiteral("UPDATE messages SET contentJson = 'not json'"));
        // The rows can no longer be parsed, so getting both texts proves that the answer came from
        // memory.
        QCOMPARE(texts(manager.fetchMessages(session.id)), (QStringList {"one", "two"}));
        QVERIFY(stored().isEmpty()); // ...where a fresh read fails on the rows

        // ...but every message another connection adds or deletes is.
        sql(QStringLiteral("DELETE FROM messages"));
        writeElsewhere(QStringLiteral("three"));
        QCOMPARE(texts(manager.fetchMessages(session.id)), QStringList {"three"});
        writeElsewhere(QStringLiteral("four"));
        // "four" was written elsewhere and not yet fetched when the manager adds "five". Merely
        // appending to its kept list would give "three", "five" and lose "four".
        manager.addMessage(Message::text(session.id, MessageRole::Assistant, QStringLiteral("five")));
        QCOMPARE(texts(manager.fetchMessages(session.id)), (QStringList {"three", "four", "five"}));
        manager.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("six")));
        QCOMPARE(manager.fetchMessages(session.id), stored());
        // The newest replaced by another: same count, same last row id.
        other->write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("DELETE FROM messages WHERE rowid = (SELECT MAX(rowid) FROM messages)"));
        });
        // SQLite gives a new row the highest rowid plus one, so "seven" takes the number that
        // "six" had. With "three" to "five" before it there are again four rows, and neither the
        // count nor the last rowid gives the exchange away.
        writeElsewhere(QStringLiteral("seven"));
        QCOMPARE(texts(manager.fetchMessages(session.id)), (QStringList {"three", "four", "five", "seven"}));
        QCOMPARE(manager.fetchMessages(session.id), stored());

        // Another session asked for, then this one again.
        const ConversationSession second = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        // Asking for another session must not mix the two histories, nor pass its empty one off as
        // the first session's.
        QVERIFY(manager.fetchMessages(second.id).isEmpty());
        QCOMPARE(manager.fetchMessages(session.id).size(), 4);

        // The session deleted by the other connection: nothing left, and nothing added.
        other->write([&](SqliteConnection &db) {
            db.prepare(QStringLiteral("DELETE FROM sessions WHERE id = ?"))
                .bind(1, StoredValues::uuidText(session.id))
                .execute();
        });
        // The history held four messages a moment ago; with the session's row gone, memory must
        // not go on showing them.
        QVERIFY(manager.fetchMessages(session.id).isEmpty());
        manager.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("eight")));
        QCOMPARE(manager.lastError(), QStringLiteral("Message could not be saved — session was deleted."));
        QVERIFY(manager.fetchMessages(session.id).isEmpty());
        QVERIFY(stored().isEmpty());
    }

    void updateTitleChangesListAndCurrentSession()
    {
        SessionManager manager(m_db);
        const ConversationSession session = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        manager.setCurrentSession(session);
        manager.updateTitle(session.id, QStringLiteral("Holiday plans"));
        QCOMPARE(manager.sessions().first().title, QStringLiteral("Holiday plans"));
        // A rename is no activity: the time stays, and with it the session's place in the list.
        QCOMPARE(manager.sessions().first().updatedAt, session.updatedAt);
        QCOMPARE(manager.currentSession()->title, QStringLiteral("Holiday plans"));
        QCOMPARE(SessionManager(m_db).sessions().first().title, QStringLiteral("Holiday plans"));

        // From here updates of sessions fail. The list and the open session must both keep the
        // last stored title, so memory may change just when the write has gone through.
        failWrites(QStringLiteral("UPDATE"), QStringLiteral("sessions"));
        manager.updateTitle(session.id, QStringLiteral("Never"));
        QCOMPARE(manager.sessions().first().title, QStringLiteral("Holiday plans"));
        QCOMPARE(manager.currentSession()->title, QStringLiteral("Holiday plans"));
        QCOMPARE(manager.lastError(), QStringLiteral("Failed to update session title."));
    }

    void recentSessionsLimitsAndNeverSetsTheError()
    {
        // Makes s0 of 2024-01-01 up to s6 of 2024-01-07 and archives s6. Six active ones are left,
        // and a limit of five drops the oldest, s0.
        for (int i = 0; i < 7; ++i)
            addSession(QStringLiteral("s%1").arg(i), QStringLiteral("2024-01-0%1 00:00:00.000").arg(i + 1), i == 6);
        SessionManager manager(m_db);
        QCOMPARE(titles(manager.recentSessions(5)), (QStringList {"s5", "s4", "s3", "s2", "s1"}));

        // An id that is no UUID, with a time newer than the rest, so it falls within the five
        // asked for. The whole answer is then empty, and the reason goes to the log, not to the
        // user.
        sql(QStringLiteral("INSERT INTO sessions VALUES ('bad', 't', 'p', 'm', NULL, '2024-09-01', '2024-09-01', 0)"));
        QVERIFY(manager.recentSessions(5).isEmpty());
        QVERIFY(manager.lastError().isEmpty());
        QCOMPARE(logLinesContaining(QStringLiteral("Failed to load recent sessions: Invalid session UUID: bad")), 1);
    }

    void unreadableMessagesAreLeftOutAndCounted()
    {
        // A long conversation with one row of a role a newer build might write.
        SessionManager writer(m_db);
        const ConversationSession session = writer.createSession(QStringLiteral("p"), QStringLiteral("m"));
        const QDateTime start = *StoredValues::parseDate(QStringLiteral("2024-01-01 00:00:00.000"));
        m_db->write([&](SqliteConnection &db) {
            MessageStore store(m_db);
            for (int i = 0; i < 600; ++i) {
                Message message = Message::text(session.id, MessageRole::User, QString::number(i));
                // Leaves a gap of one millisecond: messages 0 to 299 get .000 to .299, and 300 to
                // 599 get .301 to .600. The row added below has .300 and so sorts into the middle,
                // not at an end where leaving it out would prove less.
                message.createdAt = start.addMSecs(i < 300 ? i : i + 1);
                store.save(message, db);
            }
        });
        const QString unknownRow = QStringLiteral("('33333333-3333-3333-3333-333333333333', '%1', 'critic', "
                                                  "'[{\"type\":\"text\",\"text\":\"later\"}]', "
                                                  "'2024-01-01 00:00:00.300', NULL)")
                                       .arg(StoredValues::uuidText(session.id));
        sql(QStringLiteral("INSERT INTO messages VALUES ") + unknownRow);
        // Joins the columns into one text to show later that the row was not rewritten. The last
        // column is left out because it is NULL here, and in SQLite joining with NULL makes the
        // whole result NULL.
        const auto storedRow = [&] {
            return m_db->read([](SqliteConnection &db) {
                return db
                    .scalar(QStringLiteral("SELECT id || sessionId || role || contentJson || createdAt FROM messages "
                                           "WHERE role = 'critic'"))
                    .toString();
            });
        };
        const QString before = storedRow();

        SessionManager manager(m_db);
        manager.setCurrentSession(session);
        manager.loadMessages(session.id);
        QCOMPARE(manager.currentMessages().size(), 600);
        // The neighbours on both sides of the gap: reading must go on past the row it cannot
        // understand.
        QCOMPARE(manager.currentMessages().at(299).textContent(), QStringLiteral("299"));
        QCOMPARE(manager.currentMessages().at(300).textContent(), QStringLiteral("300"));
        QCOMPARE(manager.lastError(),
            QStringLiteral("1 message of this conversation could not be read and is not shown; it is kept as it was."));
        QCOMPARE(manager.fetchMessages(session.id).size(), 600);

        // A new message goes in beside it; the unreadable row stays as it was.
        manager.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("next")));
        // 601 readable messages, the 600 and the new one, against 602 stored rows: the difference
        // is the row that is kept but not shown.
        QCOMPARE(SessionManager(m_db).fetchMessages(session.id).size(), 601);
        QCOMPARE(storedRow(), before);
        QCOMPARE(messageCount(), 602);

        // Two are told as two.
        sql(QStringLiteral("INSERT INTO messages VALUES ('44444444-4444-4444-4444-444444444444', '%1', 'critic', "
                           "'[]', '2024-01-01 00:00:00.400', NULL)")
                .arg(StoredValues::uuidText(session.id)));
        // A new manager, so the number it reports comes from its own reading and not from what the
        // first one counted.
        SessionManager again(m_db);
        again.setCurrentSession(session);
        again.loadMessages(session.id);
        QCOMPARE(again.lastError(),
            QStringLiteral("2 messages of this conversation could not be read and are not shown; they are kept as they "
                           "were."));
    }

    void failingReadsFallBackToEmptyLists()
    {
        SessionManager manager(m_db);
        const ConversationSession session = manager.createSession(QStringLiteral("p"), QStringLiteral("m"));
        manager.setCurrentSession(session);
        manager.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("hi")));
        QCOMPARE(manager.currentMessages().size(), 1);

        // A failing read leaves the message lists empty; a conversation shown empty says why.
        m_db->write([&](SqliteConnection &db) { db.execute(QStringLiteral("ALTER TABLE messages RENAME TO gone")); });
        // The table is gone under its name, so the read fails as a whole. The message shown before
        // must disappear, and the error tells this apart from a conversation that is really empty.
        manager.loadMessages(session.id);
        QVERIFY(manager.currentMessages().isEmpty());
        QCOMPARE(manager.lastError(),
            QStringLiteral("This conversation could not be read just now; the reason is in the diagnostic log. "
                           "Nothing of it was changed."));
        QVERIFY(manager.fetchMessages(session.id).isEmpty());
        // Put back before the next step, so that the session list fails because of the bad row
        // alone.
        m_db->write([&](SqliteConnection &db) { db.execute(QStringLiteral("ALTER TABLE gone RENAME TO messages")); });

        // An unreadable session fails the list; that one tells the user.
        sql(QStringLiteral("INSERT INTO sessions VALUES ('bad', 't', 'p', 'm', NULL, '2024-09-01', '2024-09-01', 0)"));
        // The same kind of row empties recentSessions without a word to the user; loadSessions
        // fills the main list, so here the error is set.
        manager.loadSessions();
        QVERIFY(manager.sessions().isEmpty());
        QCOMPARE(manager.lastError(), QStringLiteral("Failed to load sessions. Try restarting the app."));
        // Loading messages, fetching them and loading sessions log different words, so the three
        // failures of this test can be told apart, one line for each.
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [SessionManager] Failed to load messages: ")), 1);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [SessionManager] Failed to fetch messages: ")), 1);
        QCOMPARE(logLinesContaining(QStringLiteral("[ERROR] [SessionManager] Failed to load sessions: ")), 1);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstSessionManager)
#include "tst_SessionManager.moc"
