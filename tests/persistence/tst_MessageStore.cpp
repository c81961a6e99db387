/*
 * Tests how MessageStore writes messages to a database file and reads them back: content of each
 * kind, time order, refused writes, and rows that cannot be read. init() gives every test a new
 * environment, database and store with one saved session, because a message whose session is not
 * stored is refused. The tests go through save() and fetch(), which wrap the store's calls in
 * AppDatabase's write() and read(). Damaged rows are made with plain SQL, since a Message object
 * cannot express them.
 */
#include "core/DatabaseError.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

class TstMessageStore : public QObject {
    Q_OBJECT

private:
    // The database file lies under this environment's root, so the environment must outlive the
    // database and the store.
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<MessageStore> m_store;
    ConversationSession m_session;

    // An exception from the store passes out through write(), which the test of rejected writes
    // depends on.
    void save(const Message &message)
    {
        m_db->write([&](SqliteConnection &db) { m_store->save(message, db); });
    }
    QList<Message> fetch(const QUuid &sessionId)
    {
        return m_db->read([&](SqliteConnection &db) { return m_store->fetchMessages(sessionId, db); });
    }
    // Builds a message with a chosen time but does not save it. The parsed date is used unchecked,
    // so the text must have the form "2024-01-01 10:00:00.000".
    Message at(const QString &when, const QString &text)
    {
        Message message = Message::text(m_session.id, MessageRole::User, text);
        message.createdAt = *StoredValues::parseDate(when);
        return message;
    }

private Q_SLOTS:
    // Qt Test calls this before every test and every data row, so no row can see messages from
    // another.
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/messages.db"));
        m_store = std::make_unique<MessageStore>(m_db);
        m_session = ConversationSession {};
        m_session.title = QStringLiteral("s");
        // The session has to be in the table before the first message that names it.
        m_db->write([&](SqliteConnection &db) { SessionStore(m_db).save(m_session, db); });
    }
    // The reverse of the order in init(): the store was given the database, and the database has
    // its file in the environment.
    void cleanup()
    {
        m_store.reset();
        m_db.reset();
        m_env.reset();
    }

    void roundTripsEveryKindOfContent()
    {
        // The blocks cover the cases that could get lost on the way: a character outside the basic
        // plane, quotes within JSON text, a tool call with and without its fourth value, a result
        // with its flag set and a line break, and an image with and without a name.
        Message message = Message::make(m_session.id, MessageRole::Assistant,
            {TextBlock {QStringLiteral("Let me look 👀")},
                ToolUseBlock {
                    QStringLiteral("toolu_1"), QStringLiteral("file_read"), QStringLiteral("{\"file_path\":\"/a\"}")},
                ToolUseBlock {QStringLiteral("c_2"), QStringLiteral("now"), QStringLiteral("{}"),
                    QStringLiteral("CiQB0e2K/b1+/x==")},
                ToolResultBlock {QStringLiteral("toolu_1"), QStringLiteral("line\nline"), true},
                ImageBlock {QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), QStringLiteral("a.png")},
                ImageBlock {QStringLiteral("image/jpeg"), QStringLiteral("/9j/"), std::nullopt}},
            qint64(0));
        save(message);
        Message empty = Message::make(m_session.id, MessageRole::Tool, {});
        // One millisecond later, so that the order of the two messages is certain even if both
        // were made at the same moment.
        empty.createdAt = message.createdAt.addMSecs(1);
        save(empty);
        const auto messages = fetch(m_session.id);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0), message);
        // A count of zero must come back as zero and not as no count at all.
        QCOMPARE(messages.at(0).tokenCount, std::optional<qint64>(0));
        QCOMPARE(messages.at(1), empty);
        const QString stored = m_db->read([](SqliteConnection &db) {
            return db.scalar(QStringLiteral("SELECT contentJson FROM messages WHERE role = 'tool'")).toString();
        });
        // A message without blocks is stored as an empty JSON array, not as NULL or empty text.
        QCOMPARE(stored, QStringLiteral("[]"));
    }

    void returnsMessagesInTimeOrder()
    {
        // Saved as third, first, second, so that the order of insertion cannot pass for the order
        // of time.
        save(at(QStringLiteral("2024-01-01 10:00:02.000"), QStringLiteral("third")));
        save(at(QStringLiteral("2024-01-01 10:00:00.500"), QStringLiteral("first")));
        save(at(QStringLiteral("2024-01-01 10:00:01.000"), QStringLiteral("second")));
        QStringList texts;
        for (const Message &message : fetch(m_session.id))
            texts.append(message.textContent());
        QCOMPARE(texts, (QStringList {"first", "second", "third"}));
    }

    // A session without messages and an id that was never stored both give an empty list instead
    // of an error.
    void unknownOrEmptySessionsGiveNothing()
    {
        QCOMPARE(fetch(m_session.id).size(), 0);
        QCOMPARE(fetch(QUuid::createUuid()).size(), 0);
    }

    void rejectedWritesLeaveTheTableAsItWas()
    {
        const Message message = at(QStringLiteral("2024-01-01 10:00:00.000"), QStringLiteral("original"));
        save(message);
        // The copy keeps the id, so saving it would make a second row with the same id. It must be
        // refused and must not replace the first text.
        Message again = message;
        again.content = {TextBlock {QStringLiteral("changed")}};
        QVERIFY_THROWS_EXCEPTION(DatabaseError, save(again));
        Message orphan = Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("nobody's"));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, save(orphan));
        const auto messages = fetch(m_session.id);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().textContent(), QStringLiteral("original"));
    }

    void longConversationsKeepOrderAndTheFirstError()
    {
        // Long enough to be decoded in slices.
        const QDateTime start = *StoredValues::parseDate(QStringLiteral("2024-01-01 00:00:00.000"));
        m_db->write([&](SqliteConnection &db) {
            for (int i = 0; i < 3000; ++i) {
                Message message = Message::text(m_session.id, MessageRole::User, QString::number(i));
                // Each message gets its own millisecond, which fixes the order and lets the
                // updates below pick a single row by its time.
                message.createdAt = start.addMSecs(i);
                m_store->save(message, db);
            }
        });
        const QList<Message> messages = fetch(m_session.id);
        QCOMPARE(messages.size(), 3000);
        for (int i = 0; i < messages.size(); ++i)
            QCOMPARE(messages.at(i).textContent(), QString::number(i));

        // Two bad rows in different slices: both left out, the first error is the earlier row's.
        m_db->write([&](SqliteConnection &db) {
            // Role names are matched by case: "User" is as unreadable as "Robot". The later row is
            // spoiled first, so the order of the damage differs from the order of the rows.
            db.prepare(QStringLiteral("UPDATE messages SET role = 'User' WHERE createdAt = ?"))
                .bind(1, StoredValues::dateText(start.addMSecs(2500)))
                .execute();
            db.prepare(QStringLiteral("UPDATE messages SET role = 'Robot' WHERE createdAt = ?"))
                .bind(1, StoredValues::dateText(start.addMSecs(700)))
                .execute();
        });
        MessageStore::Unreadable unreadable;
        const QList<Message> readable
            = m_db->read([&](SqliteConnection &db) { return m_store->fetchMessages(m_session.id, db, &unreadable); });
        QCOMPARE(readable.size(), 2998);
        // With row 700 left out, place 700 holds message 701. Row 2500 is gone as well, so message
        // 2501 has moved down by two to place 2499.
        QCOMPARE(readable.at(700).textContent(), QStringLiteral("701"));
        QCOMPARE(readable.at(2499).textContent(), QStringLiteral("2501"));
        QCOMPARE(unreadable.count, 2);
        // The error must come from row 700 even if the slice with row 2500 were finished first.
        QVERIFY2(unreadable.firstError.endsWith(QLatin1String(" role=Robot")), qPrintable(unreadable.firstError));
    }

    void unreadableRowsAreLeftOut_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("error");
        // An empty error text means that only the count is checked for this row, not the wording.
        QTest::newRow("unknown block") << "'user', '[{\"type\":\"video\"}]'"
                                       << "";
        // Only an edited file can hold this: the column has text affinity and refuses NULL.
        QTest::newRow("blob content") << "'user', X'5B5D'"
                                      << "Invalid message row: contentJson is nil or not a String";
    }

    void unreadableRowsAreLeftOut()
    {
        QFETCH(QString, row);
        QFETCH(QString, error);
        save(at(QStringLiteral("2024-01-01 10:00:00.000"), QStringLiteral("fine")));
        m_db->write([&](SqliteConnection &db) {
            // The row text fills two columns at once, role and content, and the session id is
            // bound to the question mark. The time is one second after the good message.
            db.prepare(QStringLiteral("INSERT INTO messages VALUES ('44444444-4444-4444-4444-444444444444', ?, "
                                      "%1, '2024-01-01 10:00:01.000', NULL)")
                           .arg(row))
                .bind(1, StoredValues::uuidText(m_session.id))
                .execute();
        });
        MessageStore::Unreadable unreadable;
        const QList<Message> messages
            = m_db->read([&](SqliteConnection &db) { return m_store->fetchMessages(m_session.id, db, &unreadable); });
        // One bad row must not cost the user the rest of the conversation: the good message is
        // still returned and the other one is counted.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().textContent(), QStringLiteral("fine"));
        QCOMPARE(unreadable.count, 1);
        if (!error.isEmpty())
            QCOMPARE(unreadable.firstError, error);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstMessageStore)
#include "tst_MessageStore.moc"
