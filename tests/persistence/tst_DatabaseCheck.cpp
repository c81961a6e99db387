#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <mutex>

using namespace kestrune;

namespace {

constexpr int kMessages = 3000;

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a damage handler heard, from whichever thread it came.
struct Heard {
    std::mutex mutex;
    QStringList reasons;
    void add(const QString &reason)
    {
        std::lock_guard lock(mutex);
        reasons.append(reason);
    }
    QStringList all()
    {
        std::lock_guard lock(mutex);
        return reasons;
    }
};

} // namespace

// Damage that the launch no longer waits to find: a row far into the file, an index that lacks
// rows of its table. What the user sees of it, and that nothing more is written into the file.
class TstDatabaseCheck : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;

    QString primary() const { return m_env->appSupport() + QStringLiteral("/kestrune.db"); }

    // A short conversation and a long one, folded into the file; returns their ids.
    std::pair<ConversationSession, ConversationSession> makeDatabase()
    {
        QDir().mkpath(m_env->appSupport());
        auto database = std::make_shared<AppDatabase>(primary());
        SessionManager sessions(database);
        const ConversationSession shortOne = sessions.createSession(QStringLiteral("p"), QStringLiteral("m"));
        const ConversationSession longOne = sessions.createSession(QStringLiteral("p"), QStringLiteral("m"));
        const QDateTime start = *StoredValues::parseDate(QStringLiteral("2024-01-01 00:00:00.000"));
        database->write([&](SqliteConnection &db) {
            const MessageStore store(database);
            for (int i = 0; i < 5; ++i) {
                Message message = Message::text(shortOne.id, MessageRole::User, QStringLiteral("short %1").arg(i));
                message.createdAt = start.addMSecs(i);
                store.save(message, db);
            }
            for (int i = 0; i < kMessages; ++i) {
                Message message
                    = Message::text(longOne.id, MessageRole::User, QStringLiteral("message %1 ").arg(i).repeated(25));
                message.createdAt = start.addSecs(i);
                store.save(message, db);
            }
        });
        database->close();
        return {shortOne, longOne};
    }

    // Overwrites a page of the `messages` table near the end of the file.
    void damageLateRowPage()
    {
        qint64 page = 0;
        {
            SqliteConnection reader(primary(), SqliteConnection::OpenMode::ReadOnly);
            page = reader
                       .scalar(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf' "
                                              "ORDER BY pageno DESC LIMIT 1 OFFSET 10"))
                       .toLongLong();
        }
        QVERIFY(page > 100);
        QFile file(primary());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek((page - 1) * 4096));
        QByteArray garbage(4096, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char(0x5A ^ (i * 13));
        file.write(garbage);
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup()
    {
        DiagnosticLogger::flush();
        m_env.reset();
    }

    // The launch opens an up-to-date file without reading it whole; the long conversation
    // meets the damage: what was read before it shows with the notice, the database stops
    // writing, and the next launch goes to the recovery file and leaves this one as it is.
    void aDamagedRowLateInAConversationShowsWhatWasRead()
    {
        const auto [shortOne, longOne] = makeDatabase();
        damageLateRowPage();
        const QByteArray damaged = contents(primary());

        AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        QCOMPARE(opening.database->path(), primary());
        Heard heard;
        opening.database->onDamage([&heard](const QString &reason) { heard.add(reason); });

        SessionManager manager(opening.database);
        manager.setCurrentSession(longOne);
        manager.loadMessages(longOne.id);
        const qsizetype shown = manager.currentMessages().size();
        QVERIFY2(shown > 100 && shown < kMessages, qPrintable(QString::number(shown) + u' ' + manager.lastError()));
        QCOMPARE(manager.currentMessages().constLast().textContent(),
            QStringLiteral("message %1 ").arg(shown - 1).repeated(25));
        QCOMPARE(manager.lastError(), SessionManager::cutShortNotice(shown));
        QVERIFY(manager.lastError().contains(QLatin1String("could not be read to its end")));
        QCOMPARE(heard.all().size(), 1);

        // The notice is the long conversation's: the short one reads whole and shows none.
        manager.setCurrentSession(shortOne);
        manager.loadMessages(shortOne.id);
        QCOMPARE(manager.currentMessages().size(), 5);
        QVERIFY(manager.lastError().isEmpty());

        // Nothing more goes into the damaged file.
        manager.addMessage(Message::text(shortOne.id, MessageRole::User, QStringLiteral("refused")));
        QCOMPARE(manager.lastError(), SessionManager::damagedFileFailure());
        opening.database->close();
        opening = {};
        QCOMPARE(contents(primary()), damaged);

        const AppDatabase::Opening next = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(next.database);
        QCOMPARE(next.database->path(), m_env->appSupport() + QStringLiteral("/Kestrune-Recovery.sqlite"));
        QVERIFY(next.primaryDamaged);
        QVERIFY2(next.database->warning().contains(QLatin1String("(the file is damaged)"))
                && next.database->warning().endsWith(QLatin1String("the original file was left as it was.")),
            qPrintable(next.database->warning()));
        QCOMPARE(contents(primary()), damaged);
    }

    // An index that lacks rows of its table hides them from the transcript; the check, run
    // off the launch, finds it and the database stops writing.
    void theCheckFindsAnIndexThatLacksRows()
    {
        const auto [shortOne, longOne] = makeDatabase();
        Q_UNUSED(longOne);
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
                           .arg(StoredValues::uuidText(shortOne.id)));
            db.execute(QStringLiteral("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '%1' WHERE name = "
                                      "'idx_messages_session'")
                           .arg(sql));
        }

        auto database = std::make_shared<AppDatabase>(primary());
        QCOMPARE(SessionManager(database).fetchMessages(shortOne.id).size(), 5); // five are hidden
        Heard heard;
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

    // A whole file reads whole: the time is recorded, and the next launch that ended cleanly
    // has no check due; a log left behind by a killed process makes it due again.
    void aCheckIsDueAfterAnUncleanEndOrAWeek()
    {
        makeDatabase();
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
