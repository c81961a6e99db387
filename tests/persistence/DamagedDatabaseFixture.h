#pragma once

// Databases of Kestrune's, whole and damaged in chosen places, for the tests of the check and
// of the recovery.
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionManager.h"
#include "persistence/SqliteConnection.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <mutex>

namespace kestrune::test {

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What a damage handler heard, from whichever thread it came.
struct HeardDamage {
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

struct TwoConversations {
    ConversationSession shortOne; // 5 messages
    ConversationSession longOne; // `longMessages` messages of about 300 bytes, one a second
};

inline QString longMessageText(int i)
{
    return QStringLiteral("message %1 ").arg(i).repeated(25);
}

// A short conversation and a long one, folded into the file at `path`.
inline TwoConversations makeTwoConversations(const QString &path, int longMessages)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto database = std::make_shared<AppDatabase>(path);
    SessionManager sessions(database);
    TwoConversations made {sessions.createSession(QStringLiteral("p"), QStringLiteral("m")),
        sessions.createSession(QStringLiteral("p"), QStringLiteral("m"))};
    sessions.updateTitle(made.shortOne.id, QStringLiteral("Short"));
    sessions.updateTitle(made.longOne.id, QStringLiteral("Long"));
    const QDateTime start = *StoredValues::parseDate(QStringLiteral("2024-01-01 00:00:00.000"));
    database->write([&](SqliteConnection &db) {
        const MessageStore store(database);
        for (int i = 0; i < 5; ++i) {
            Message message = Message::text(made.shortOne.id, MessageRole::User, QStringLiteral("short %1").arg(i));
            message.createdAt = start.addMSecs(i);
            store.save(message, db);
        }
        for (int i = 0; i < longMessages; ++i) {
            Message message = Message::text(made.longOne.id, MessageRole::User, longMessageText(i));
            message.createdAt = start.addSecs(i);
            store.save(message, db);
        }
    });
    database->close();
    return made;
}

// The page numbers of `table`'s leaves, in file order.
inline QList<qint64> leafPages(const QString &path, const QString &table)
{
    SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly);
    SqliteStatement pages = reader.prepare(
        QStringLiteral("SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno"));
    pages.bind(1, table);
    QList<qint64> numbers;
    while (pages.step())
        numbers.append(pages.int64(0));
    return numbers;
}

// How many cells (rows, on a table's leaf) page `page` holds.
inline int cellsOnPage(const QString &path, qint64 page)
{
    SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly);
    SqliteStatement cells = reader.prepare(QStringLiteral("SELECT ncell FROM dbstat WHERE pageno = ?1"));
    cells.bind(1, page);
    return cells.step() ? int(cells.int64(0)) : -1;
}

// Overwrites page `page` (counted from 1) with a pattern no page holds.
inline void garblePage(const QString &path, qint64 page)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek((page - 1) * 4096));
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char(0x5A ^ (i * 13));
    QCOMPARE(file.write(garbage), garbage.size());
}

// Overwrites page `page` (counted from 1) with random bytes, the same for the same page.
inline void randomisePage(const QString &path, qint64 page)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek((page - 1) * 4096));
    QByteArray garbage(4096, '\0');
    QRandomGenerator random {quint32(page)};
    random.fillRange(reinterpret_cast<quint32 *>(garbage.data()), garbage.size() / 4);
    QCOMPARE(file.write(garbage), garbage.size());
}

} // namespace kestrune::test
