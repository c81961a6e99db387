/*
 * Opens a database file in a temporary folder and hands that one shared object to the app state
 * and the view model. The helpers write through the stores and not through the view model, so a
 * test can lay down sessions and messages first and then see what the view model makes of them.
 * Row counts are read straight from the tables.
 */
#pragma once

#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "automation/ScheduledTaskStore.h"
#include "core/Message.h"
#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunStore.h"
#include "settings/DataSettingsViewModel.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <memory>

namespace kestrune::test {

// A real database in a temporary application-support folder, the services the Data pane runs
// over, and a few ways of filling them.
struct DataSettingsFixture {
    // Members are built in the order declared and destroyed in reverse. The folder must exist in
    // env before openIn uses it, and viewModel takes pointers to the two members just above it, so
    // this order must be kept.
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = openIn(env.appSupport());
    AppState appState {database};
    NotificationCenter notifications {nullptr};
    DataSettingsViewModel viewModel {database, &appState, &notifications};
    int quitCalls = 0;

    DataSettingsFixture()
    {
        // Counts the requests instead of quitting, so the test process lives on and can check how
        // often a quit was asked for.
        viewModel.setQuitAction([this] { ++quitCalls; });
    }

    // The folder is made first because SQLite creates a missing file but not a missing folder.
    // Being static, it can also open a second database object without a second fixture.
    static std::shared_ptr<AppDatabase> openIn(const QString &folder)
    {
        QDir().mkpath(folder);
        return std::make_shared<AppDatabase>(folder + QStringLiteral("/kestrune.db"));
    }

    ConversationSession addSession(const QString &title, bool archived = false, int minutesAgo = 0)
    {
        ConversationSession session;
        session.title = title;
        session.providerId = QStringLiteral("anthropic");
        session.modelId = QStringLiteral("claude-sonnet-4-6");
        // A minutesAgo of 90 puts the session 5400 seconds back, and updatedAt is set to the same
        // moment.
        session.createdAt = StoredValues::now().addSecs(-60 * minutesAgo);
        session.updatedAt = session.createdAt;
        session.isArchived = archived;
        SessionStore store(database);
        database->write([&](SqliteConnection &db) { store.save(session, db); });
        return session;
    }

    Message addMessage(const QUuid &sessionId, MessageRole role, QList<ContentBlock> content, int secondsIn = 0,
        std::optional<qint64> tokens = std::nullopt)
    {
        Message message = Message::make(sessionId, role, std::move(content), tokens);
        // The offset counts from now and not from the session's start: a session added with
        // minutesAgo 10 and a message with secondsIn 0 lie ten minutes apart.
        message.createdAt = StoredValues::now().addSecs(secondsIn);
        MessageStore store(database);
        database->write([&](SqliteConnection &db) { store.save(message, db); });
        return message;
    }

    // A session of every block kind: text, a tool call with its result, an image.
    ConversationSession addRichSession(const QString &title, bool archived = false)
    {
        const ConversationSession session = addSession(title, archived);
        // The offsets of 0, 1, 2 and 3 seconds keep the four messages in order although they are
        // written almost at once. Only the first and last carry token counts, 12 and 40, so the
        // session adds up to 52.
        addMessage(session.id, MessageRole::User,
            {TextBlock {QStringLiteral("What is in ~/Downloads? \u00e9\u00e8 \U0001F600")},
                ImageBlock {QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), QStringLiteral("shot.png")}},
            0, 12);
        addMessage(session.id, MessageRole::Assistant,
            {TextBlock {QStringLiteral("Let me look.")},
                ToolUseBlock {QStringLiteral("call_1"), QStringLiteral("shell_command"),
                    QStringLiteral("{\"command\":\"ls ~/Downloads\"}"), QStringLiteral("sig-1")}},
            1);
        // Repeats the id of the tool call above, which ties the result to it.
        addMessage(session.id, MessageRole::Tool,
            {ToolResultBlock {QStringLiteral("call_1"), QStringLiteral("a.txt\nb.pdf"), false}}, 2);
        addMessage(
            session.id, MessageRole::Assistant, {TextBlock {QStringLiteral("Two files: a.txt and b.pdf.")}}, 3, 40);
        return session;
    }

    // A table name cannot be a bound parameter in SQL, so it is put into the text as it stands;
    // pass the literal name of an existing table.
    qint64 count(const QString &table)
    {
        return database->read([&](SqliteConnection &db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
        });
    }
};

} // namespace kestrune::test
