/*
 * Builds a chat view model whose replies, key and MCP tools a test controls, and reads back what
 * the chat left in its rows and in the database. A test sets the fixture's fields, takes an owner
 * from make(), sends text and waits, then compares the rows or the stored messages, runs and
 * steps. The services call back into the fixture, so it must outlive the view models made from it
 * and stay at the same address.
 */
#pragma once

#include "app/AppState.h"
#include "chat/ChatViewModel.h"
#include "core/AsyncStream.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "persistence/TaskRunStore.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QStringList>

namespace kestrune::test {

// A chat window's services over a real SQLite file, a state of its own and a scripted model;
// the tools are the real built-in ones, at Ask Always (no level stored).
struct ChatFixture {
    TestEnvironment env;
    // Members are built in this order and destroyed in reverse: the path needs `env`, and
    // `appState` needs `db`.
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    AppState appState {db};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ModelProviderPtr served; // a real client of a server on 127.0.0.1, in place of the scripted model
    // Read at each providerFor call, so a test can change it after make(); it counts only while
    // `served` is null.
    bool hasKey = true;
    QList<QPair<QUuid, QString>> announced;
    std::function<QCoro::Task<QList<ToolPtr>>()> mcpTools;

    ChatServices services()
    {
        ChatServices services;
        services.database = db;
        services.appState = &appState;
        services.providerFor = [this](const QString &, QString *reason) -> ModelProviderPtr {
            // Cleared even when null is returned below, so a missing key comes without a reason
            // text.
            if (reason)
                reason->clear();
            if (served)
                return served;
            return hasKey ? provider : nullptr;
        };
        // Copied here, unlike the provider fields: set `mcpTools` before make(), as a later change
        // does not reach that view model.
        services.mcpTools = mcpTools;
        services.announceTitle = [this](const QUuid &id, const QString &title) { announced.append({id, title}); };
        return services;
    }

    ChatViewModel::Owner make(std::optional<ConversationSession> session = std::nullopt)
    {
        return ChatViewModel::create(std::move(session), services());
    }

    QList<Message> stored(const QUuid &sessionId)
    {
        SessionManager reader(db);
        return reader.fetchMessages(sessionId);
    }

    std::optional<ConversationSession> storedSession(const QUuid &id)
    {
        SessionManager reader(db);
        for (const ConversationSession &session : reader.sessions()) {
            if (session.id == id)
                return session;
        }
        return std::nullopt;
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = env.root() + u'/' + name;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return path;
    }
};

inline bool sendAndWait(ChatViewModel &vm, const QString &text)
{
    vm.composer()->setInputText(text);
    vm.send();
    // True says only that no run is active: a run that failed, or a send that started none, gives
    // it too.
    return waitUntil([&] { return !vm.runs()->hasActiveRun(); });
}

inline QStringList rowTrace(const ChatViewModel &vm)
{
    QStringList trace;
    for (const DisplayMessage &row : vm.displayMessages()) {
        const QString role = messageRoleText(row.role);
        switch (row.kind.type) {
        case DisplayMessageKind::Type::ToolActivity:
            // The flags print as 1 or 0, so a file_write that finished without error ends in
            // "activity:file_write done=1 error=0".
            trace.append(QStringLiteral("%1 activity:%2 done=%3 error=%4")
                             .arg(role, row.kind.name)
                             .arg(row.kind.isDone)
                             .arg(row.kind.isError));
            break;
        default:
            trace.append(role + u' ' + ChatRowModel::kindName(row.kind.type) + u':' + row.textContent());
        }
    }
    return trace;
}

inline QString onlyText(const Message &message)
{
    return message.textContent();
}

inline const TaskRun latestRun(const std::shared_ptr<AppDatabase> &db)
{
    const QList<TaskRun> runs = TaskRunStore(db).fetchRecentRuns(1);
    return runs.isEmpty() ? TaskRun {} : runs.first();
}

inline QString lastStepSummary(const std::shared_ptr<AppDatabase> &db)
{
    const QList<TaskStep> steps = TaskRunStore(db).fetchSteps(latestRun(db).id);
    return steps.isEmpty() ? QString() : steps.last().summary;
}

// An MCP listing that answers only when the test opens the gate.
inline std::function<QCoro::Task<QList<ToolPtr>>()> gatedTools(AsyncStream<int> gate)
{
    return [gate]() -> QCoro::Task<QList<ToolPtr>> {
        // The closure, not the coroutine, holds `gate`: it is used before the wait, and `next`
        // lives in the coroutine's frame across it.
        auto next = gate.next();
        co_await next;
        co_return QList<ToolPtr> {};
    };
}

} // namespace kestrune::test
