#include "agent/AgentRuntime.h"
#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "chat/ChatViewModel.h"
#include "core/Delay.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunStore.h"
#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "providers/ProviderRegistry.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordedStream.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A chat window's services over a real SQLite file, a state of its own and a scripted model;
// the tools are the real built-in ones, at Ask Always (no level stored).
struct ChatFixture {
    TestEnvironment env;
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    AppState appState {db};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ModelProviderPtr served; // a real client of a server on 127.0.0.1, in place of the scripted model
    bool hasKey = true;
    QList<QPair<QUuid, QString>> announced;
    std::function<QCoro::Task<QList<ToolPtr>>()> mcpTools;

    ChatServices services()
    {
        ChatServices services;
        services.database = db;
        services.appState = &appState;
        services.providerFor = [this](const QString &, QString *reason) -> ModelProviderPtr {
            if (reason)
                reason->clear();
            if (served)
                return served;
            return hasKey ? provider : nullptr;
        };
        services.mcpTools = mcpTools;
        services.announceTitle = [this](const QUuid &id, const QString &title) { announced.append({id, title}); };
        return services;
    }

    QSharedPointer<ChatViewModel> make(std::optional<ConversationSession> session = std::nullopt)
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

bool sendAndWait(ChatViewModel &vm, const QString &text)
{
    vm.setInputText(text);
    vm.send();
    return waitUntil([&] { return !vm.hasActiveRun(); });
}

QStringList rowTrace(const ChatViewModel &vm)
{
    QStringList trace;
    for (const DisplayMessage &row : vm.displayMessages()) {
        const QString role = messageRoleText(row.role);
        switch (row.kind.type) {
        case DisplayMessageKind::Type::ToolActivity:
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

QString onlyText(const Message &message)
{
    return message.textContent();
}

const TaskRun latestRun(const std::shared_ptr<AppDatabase> &db)
{
    const QList<TaskRun> runs = TaskRunStore(db).fetchRecentRuns(1);
    return runs.isEmpty() ? TaskRun {} : runs.first();
}

QString lastStepSummary(const std::shared_ptr<AppDatabase> &db)
{
    const QList<TaskStep> steps = TaskRunStore(db).fetchSteps(latestRun(db).id);
    return steps.isEmpty() ? QString() : steps.last().summary;
}

// The "messages" of a request body, as a provider's encoder writes it for `history`.
QJsonArray bodyMessages(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("messages")).toArray();
}

QSet<QString> idsOf(const QJsonArray &blocks, const QString &type, const QString &idKey)
{
    QSet<QString> ids;
    for (const QJsonValue &block : blocks) {
        if (block[QLatin1String("type")].toString() == type)
            ids.insert(block[idKey].toString());
    }
    return ids;
}

// What breaks the Anthropic rules in `messages` (empty when nothing does): turns alternate from
// the user's, and the turn after each tool use begins with one result for each of them.
QString anthropicFault(const QJsonArray &messages)
{
    QString expected = QStringLiteral("user");
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject message = messages[i].toObject();
        const QString role = message[QLatin1String("role")].toString();
        if (role != expected)
            return QStringLiteral("turn %1 is %2, not %3").arg(i).arg(role, expected);
        expected = role == QLatin1String("user") ? QStringLiteral("assistant") : QStringLiteral("user");
        const QJsonArray content = message[QLatin1String("content")].toArray();
        const QSet<QString> uses = idsOf(content, QStringLiteral("tool_use"), QStringLiteral("id"));
        if (uses.isEmpty())
            continue;
        const QJsonArray next = messages.at(i + 1)[QLatin1String("content")].toArray();
        QSet<QString> answered;
        for (const QJsonValue &block : next) {
            if (block[QLatin1String("type")].toString() != QLatin1String("tool_result"))
                break;
            answered.insert(block[QLatin1String("tool_use_id")].toString());
        }
        if (answered != uses || idsOf(next, QStringLiteral("tool_result"), QStringLiteral("tool_use_id")) != uses)
            return QStringLiteral("the tool uses of turn %1 are not answered first in the next").arg(i);
    }
    return {};
}

// The same for the OpenAI form: the tool calls of an assistant message are answered by the
// "tool" messages right after it, and no tool message answers anything else.
QString openAIFault(const QJsonArray &messages)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject message = messages[i].toObject();
        if (message[QLatin1String("role")].toString() == QLatin1String("tool"))
            return QStringLiteral("message %1 answers no call before it").arg(i);
        QSet<QString> calls;
        for (const QJsonValue &call : message[QLatin1String("tool_calls")].toArray())
            calls.insert(call[QLatin1String("id")].toString());
        QSet<QString> answered;
        while (i + 1 < messages.size() && messages[i + 1][QLatin1String("role")].toString() == QLatin1String("tool"))
            answered.insert(messages[++i][QLatin1String("tool_call_id")].toString());
        if (answered != calls)
            return QStringLiteral("the calls before message %1 are not all answered").arg(i + 1);
    }
    return {};
}

// The client of one wire format, talking to `server`.
ModelProviderPtr servedClient(const QString &format, const LoopbackHttpServer &server)
{
    const QUrl url(server.baseUrl());
    if (format == QLatin1String("anthropic"))
        return std::make_shared<AnthropicProvider>(
            QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("k"), url);
    if (format == QLatin1String("openai"))
        return std::make_shared<OpenAIProvider>(
            QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("k"), url);
    if (format == QLatin1String("gemini"))
        return std::make_shared<GeminiProvider>(
            QStringLiteral("gemini"), QStringLiteral("Google Gemini"), QStringLiteral("k"), url);
    return std::make_shared<OllamaProvider>(QStringLiteral("ollama"), QStringLiteral("Ollama (Local)"), url);
}

// A recorded reply of that format: "text_only" or "truncated" (cut mid-answer, with no end).
LoopbackHttpServer::Response recordedReply(const QString &format, const QString &name)
{
    const bool lines = format == QLatin1String("ollama");
    const QByteArray body
        = RecordedStream::fixture(format, name + (lines ? QStringLiteral(".ndjson") : QStringLiteral(".sse")));
    return LoopbackHttpServer::Response::inPieces(
        200, lines ? "application/x-ndjson" : "text/event-stream", LoopbackHttpServer::cutEvery(body, 64));
}

// What breaks the turn rules of `format` in a request body (empty when nothing does): the first
// turn is the user's, no text is empty, every call is answered right after its turn, and no
// call id is used twice.
QString turnRuleFault(const QString &format, const QByteArray &body)
{
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    if (format == QLatin1String("gemini")) {
        const QJsonArray contents = request[QLatin1String("contents")].toArray();
        for (qsizetype i = 0; i < contents.size(); ++i) {
            const QString role = contents[i][QLatin1String("role")].toString();
            if (i == 0 && role != QLatin1String("user"))
                return QStringLiteral("the first turn is %1").arg(role);
            qsizetype calls = 0;
            for (const QJsonValue &part : contents[i][QLatin1String("parts")].toArray()) {
                if (part.toObject().contains(QLatin1String("text"))
                    && part[QLatin1String("text")].toString().trimmed().isEmpty())
                    return QStringLiteral("turn %1 has an empty text").arg(i);
                calls += part.toObject().contains(QLatin1String("functionCall"));
            }
            if (calls == 0)
                continue;
            qsizetype answers = 0;
            for (const QJsonValue &part : contents.at(i + 1)[QLatin1String("parts")].toArray())
                answers += part.toObject().contains(QLatin1String("functionResponse"));
            if (answers != calls)
                return QStringLiteral("the calls of turn %1 are not answered next").arg(i);
        }
        return contents.isEmpty() ? QStringLiteral("no turns") : QString();
    }
    QJsonArray messages = request[QLatin1String("messages")].toArray();
    if (!messages.isEmpty() && messages.first()[QLatin1String("role")].toString() == QLatin1String("system"))
        messages.removeFirst();
    if (messages.isEmpty() || messages.first()[QLatin1String("role")].toString() != QLatin1String("user"))
        return QStringLiteral("the first turn is not the user's");
    QSet<QString> ids;
    for (const QJsonValue &message : messages) {
        const QJsonValue content = message[QLatin1String("content")];
        const bool calls = !message[QLatin1String("tool_calls")].toArray().isEmpty();
        if (content.isString() && content.toString().trimmed().isEmpty() && !calls)
            return QStringLiteral("an empty message");
        for (const QJsonValue &block : content.toArray()) {
            if (block[QLatin1String("type")].toString() == QLatin1String("text")
                && block[QLatin1String("text")].toString().trimmed().isEmpty())
                return QStringLiteral("an empty text block");
            if (block[QLatin1String("type")].toString() == QLatin1String("tool_use")) {
                const QString id = block[QLatin1String("id")].toString();
                if (id.isEmpty() || std::exchange(ids, ids + QSet<QString> {id}).contains(id))
                    return QStringLiteral("tool use id '%1' empty or used twice").arg(id);
            }
        }
        for (const QJsonValue &call : message[QLatin1String("tool_calls")].toArray()) {
            const QString id = call[QLatin1String("id")].toString();
            if (format == QLatin1String("openai")
                && (id.isEmpty() || std::exchange(ids, ids + QSet<QString> {id}).contains(id)))
                return QStringLiteral("tool call id '%1' empty or used twice").arg(id);
        }
    }
    if (format == QLatin1String("anthropic"))
        return anthropicFault(messages);
    if (format == QLatin1String("openai"))
        return openAIFault(messages);
    return {};
}

// An MCP listing that answers only when the test opens the gate.
std::function<QCoro::Task<QList<ToolPtr>>()> gatedTools(AsyncStream<int> gate)
{
    return [gate]() -> QCoro::Task<QList<ToolPtr>> {
        auto next = gate.next();
        co_await next;
        co_return QList<ToolPtr> {};
    };
}

} // namespace

class TestChatViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Delay::setScale(0.001); }

    void newViewModelReadsTheSelectionAndFollowsOnlyItsChanges()
    {
        ChatFixture f;
        auto vm = f.make();
        QCOMPARE(vm->currentProviderId(), QStringLiteral("anthropic"));
        QCOMPARE(vm->currentModelId(), QStringLiteral("claude-sonnet-4-6"));
        QVERIFY(!vm->streamingText());
        QVERIFY(vm->displayMessages().isEmpty());

        QSignalSpy provider(vm.data(), &ChatViewModel::currentProviderIdChanged);
        QSignalSpy model(vm.data(), &ChatViewModel::currentModelIdChanged);
        UserSettings::instance().setValue(QStringLiteral("tooltipsEnabled"), false);
        QCOMPARE(provider.size() + model.size(), 0);
        UserSettings::instance().setValue(QStringLiteral("selectedModel"), QStringLiteral("other-model"));
        QCOMPARE(model.size(), 1);
        QCOMPARE(provider.size(), 0);
        QCOMPARE(vm->currentModelId(), QStringLiteral("other-model"));
    }

    // Text, a tool, more text and done: four rows; the turn with the call, its result and the
    // final text with the run's tokens are kept.
    void runWithToolKeepsItsTurnsAndTheFinalTokens()
    {
        // The real tool runs under its 60 s limit, scaled: 6 s here, as 60 ms would be too short
        // for a file read on a loaded machine.
        Delay::setScale(0.1);
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        const QString path = f.file(QStringLiteral("notes.txt"), "hello from the file\n");
        const QString input = QStringLiteral("{\"file_path\":\"%1\"}").arg(path);
        f.provider->enqueue(
            ScriptedReply::toolUses({ToolUseBlock {QStringLiteral("t1"), QStringLiteral("file_read"), input}},
                QStringLiteral("Let me look."), {5, 3}));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("It says hello."), {10, 4}));
        auto vm = f.make();
        QSignalSpy pending(vm.data(), &ChatViewModel::pendingConfirmationChanged);
        QSignalSpy banner(vm.data(), &ChatViewModel::taskJustCompletedChanged);
        vm->setInputText(QStringLiteral("What is in notes.txt?"));
        vm->send();
        QVERIFY(vm->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 1);

        // Ask Always: the real file_read waits for the user.
        QVERIFY(waitUntil([&] { return vm->hasPendingConfirmation(); }));
        QVERIFY(pending.size() >= 1);
        QCOMPARE(vm->pendingConfirmation()->toolName, QStringLiteral("file_read"));
        vm->approve();
        QVERIFY(waitUntil([&] { return !vm->hasActiveRun(); }));

        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:What is in notes.txt?", "assistant text:Let me look.",
                "assistant activity:file_read done=1 error=0", "assistant text:It says hello."}));
        QVERIFY(vm->displayMessages().at(2).kind.result->contains(QStringLiteral("hello from the file")));
        QVERIFY(!vm->isStreaming());
        QVERIFY(!vm->streamingText());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        QVERIFY(banner.size() >= 1); // raised by done; it may already be down again
        QCOMPARE(vm->sessionTitle(), QStringLiteral("What is in notes.txt?"));
        QCOMPARE(f.announced.size(), 1);
        QCOMPARE(f.storedSession(vm->session()->id)->title, QStringLiteral("What is in notes.txt?"));

        const QList<Message> saved = f.stored(vm->session()->id);
        QCOMPARE(saved.size(), 4);
        QCOMPARE(saved.at(1).content,
            (QList<ContentBlock> {TextBlock {QStringLiteral("Let me look.")},
                ToolUseBlock {QStringLiteral("t1"), QStringLiteral("file_read"), input}}));
        QCOMPARE(saved.at(2).role, MessageRole::Tool);
        QVERIFY(std::get<ToolResultBlock>(saved.at(2).content.first()).content.contains(QStringLiteral("hello from")));
        QCOMPARE(onlyText(saved.at(3)), QStringLiteral("It says hello."));
        QCOMPARE(saved.at(3).tokenCount, std::optional<qint64>(22));
        QCOMPARE(latestRun(f.db).status, RunStatus::Done);

        // The banner goes once its (scaled) time is up.
        QVERIFY(waitUntil([&] { return !vm->taskJustCompleted(); }));

        // Reopened, it shows the rows it showed live, the call's row finished with its result.
        auto reopened = f.make(vm->session());
        QCOMPARE(rowTrace(*reopened), rowTrace(*vm));
        QCOMPARE(reopened->displayMessages().at(2).kind.result, vm->displayMessages().at(2).kind.result);
        QCOMPARE(reopened->displayMessages().at(3).id, saved.at(3).id);
        QCOMPARE(vm->displayMessages().at(3).id, saved.at(3).id);
    }

    void aClosedChatsModelIsNotKeptByItsBanner()
    {
        Delay::setScale(1.0); // the banner stays its whole 6 s
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Done."), {3, 1}));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Go")));
        QVERIFY(vm->taskJustCompleted());
        const QWeakPointer<ChatViewModel> closed = vm;
        vm.reset();
        QVERIFY(closed.isNull());
    }

    void errorAfterTextSavesItOnceWithoutTokens()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::failing(
            QStringLiteral("HTTP 401: invalid key"), {ModelText {QStringLiteral("Half an answer")}}));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Tell me")));
        QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("HTTP 401: invalid key")));
        QCOMPARE(rowTrace(*vm), (QStringList {"user text:Tell me", "assistant text:Half an answer"}));
        const QList<Message> saved = f.stored(vm->session()->id);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(onlyText(saved.at(1)), QStringLiteral("Half an answer"));
        QVERIFY(!saved.at(1).tokenCount);
        QVERIFY(!vm->taskJustCompleted());
        QCOMPARE(vm->sessionTitle(), QStringLiteral("New conversation"));
        QVERIFY(f.announced.isEmpty());
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
        QCOMPARE(f.appState.activeStreamingCount(), 0);
    }

    void stopKeepsWhatStreamedAndLowersTheCountOnce_data()
    {
        QTest::addColumn<bool>("stopTwice");
        QTest::newRow("stop, then the stream ends") << false;
        QTest::newRow("stop twice") << true;
    }

    void stopKeepsWhatStreamedAndLowersTheCountOnce()
    {
        QFETCH(bool, stopTwice);
        ChatFixture f;
        f.appState.setActiveStreamingCount(2); // other windows stream too
        f.provider->enqueue(
            ScriptedReply::stalling({ModelText {QStringLiteral("Partial ")}, ModelText {QStringLiteral("reply")}}));
        auto vm = f.make();
        QSignalSpy deltas(vm.data(), &ChatViewModel::streamingTextAppended);
        vm->setInputText(QStringLiteral("Write a long story"));
        vm->send();
        QCOMPARE(f.appState.activeStreamingCount(), 3);
        QVERIFY(waitUntil([&] { return vm->streamingText() == QStringLiteral("Partial reply"); }));
        QCOMPARE(deltas.size(), 2);

        vm->stop();
        QVERIFY(!vm->isStreaming());
        QVERIFY(!vm->streamingText());
        QVERIFY(!vm->hasActiveRun());
        QCOMPARE(f.appState.activeStreamingCount(), 2);
        if (stopTwice)
            vm->stop();
        QVERIFY(waitUntil([&] { return !vm->agentRuntime()->isProcessing(); }));
        QCoreApplication::processEvents(); // the stopped run's last events, if any would land
        QCOMPARE(f.appState.activeStreamingCount(), 2);

        QCOMPARE(rowTrace(*vm), (QStringList {"user text:Write a long story", "assistant text:Partial reply"}));
        const QList<Message> saved = f.stored(vm->session()->id);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(onlyText(saved.at(1)), QStringLiteral("Partial reply"));
        QVERIFY(!saved.at(1).tokenCount);
        QVERIFY(!vm->taskJustCompleted());
        QCOMPARE(vm->sessionTitle(), QStringLiteral("New conversation"));
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
        QCOMPARE(lastStepSummary(f.db), QStringLiteral("Stopped by user"));
    }

    // At Ask Always five calls come; three are allowed and run, then the fourth card is answered
    // by Stop, or the application quits. What the run did is kept, each call that never ran is
    // answered "Stopped by user.", and the next request is a history both wire forms accept.
    void stopKeepsTheCallsThatRan_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("stop") << false;
        QTest::newRow("quit") << true;
    }

    void stopKeepsTheCallsThatRan()
    {
        QFETCH(bool, quit);
        Delay::setScale(0.1); // the real file reads keep a loaded machine's time limit
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        QList<ToolUseBlock> calls;
        for (int i = 1; i <= 5; ++i) {
            const QString path = f.file(QStringLiteral("note%1.txt").arg(i), "note " + QByteArray::number(i));
            calls.append(ToolUseBlock {QStringLiteral("t%1").arg(i), QStringLiteral("file_read"),
                QStringLiteral("{\"file_path\":\"%1\"}").arg(path)});
        }
        f.provider->enqueue(ScriptedReply::toolUses(calls, QStringLiteral("Reading your notes.")));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Stopping there.")));
        auto vm = f.make();
        vm->setInputText(QStringLiteral("Read my notes"));
        vm->send();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(waitUntil([&] { return vm->pendingToolUseId() == calls[i].id; }));
            vm->approve();
        }
        QVERIFY(waitUntil([&] { return vm->pendingToolUseId() == calls[3].id; }));
        if (quit)
            NotificationCenter::defaultCenter().post(NotificationCenter::applicationWillTerminate);
        else
            vm->stop();
        QVERIFY(!vm->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 0);

        const QString called = QStringLiteral("assistant activity:file_read done=1 error=0");
        const QString stopped = QStringLiteral("assistant activity:file_read done=1 error=1");
        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:Read my notes", "assistant text:Reading your notes.", called, called, called,
                stopped, stopped}));
        // The row says why, as the run's record does; the model reads "Stopped by user.".
        QCOMPARE(*vm->displayMessages().at(5).kind.result,
            quit ? ChatRunController::quitReason() : ChatRunController::stoppedByUser);

        const QList<Message> saved = f.stored(vm->session()->id);
        QCOMPARE(saved.size(), 3);
        QCOMPARE(saved[1].role, MessageRole::Assistant);
        QCOMPARE(saved[1].content.size(), 6);
        QCOMPARE(std::get<TextBlock>(saved[1].content[0]).text, QStringLiteral("Reading your notes."));
        QCOMPARE(saved[2].role, MessageRole::Tool);
        QCOMPARE(saved[2].content.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(std::get<ToolUseBlock>(saved[1].content[i + 1]), calls[i]);
            const auto result = std::get<ToolResultBlock>(saved[2].content[i]);
            QCOMPARE(result.toolUseId, calls[i].id);
            QCOMPARE(result.isError, i >= 3);
            if (i < 3)
                QVERIFY2(result.content.contains(QStringLiteral("note %1").arg(i + 1)), qPrintable(result.content));
            else
                QCOMPARE(result.content, QStringLiteral("Stopped by user."));
        }
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
        QCOMPARE(lastStepSummary(f.db), quit ? ChatRunController::quitReason() : QStringLiteral("Stopped by user"));

        QVERIFY(sendAndWait(*vm, QStringLiteral("Go on")));
        const QList<Message> sent = f.provider->requests().last().messages;
        QCOMPARE(sent.size(), 4);
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        const QByteArray anthropic
            = AnthropicProvider(QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("k"), nowhere)
                  .prepareRequest(sent, std::nullopt, {}, QStringLiteral("m"), 4096)
                  .body;
        QCOMPARE(bodyMessages(anthropic).size(), 3); // the results and "Go on" are one user turn
        QCOMPARE(anthropicFault(bodyMessages(anthropic)), QString());
        const QByteArray openAI
            = OpenAIProvider(QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("k"), nowhere)
                  .prepareRequest(sent, std::nullopt, {}, QStringLiteral("m"), 4096)
                  .body;
        QCOMPARE(bodyMessages(openAI).size(), 8);
        QCOMPARE(openAIFault(bodyMessages(openAI)), QString());

        // Reopened, the conversation shows the calls with their results, as it did live.
        auto reopened = f.make(vm->session());
        QCOMPARE(rowTrace(*reopened), rowTrace(*vm));
    }

    // A reply cut mid-answer is retried. Its text is neither stored nor sent back, and the
    // bubble does not run it on into the next attempt's: after the retries the answer is there
    // once, the partial one when the retries gave up, the whole one when one got through.
    void cutStreamIsShownStoredAndSentOnce_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("answer");
        const QString tail = QStringLiteral("! Grüße — \"quoted\"\nnew line 🙂");
        QTest::newRow("anthropic") << "anthropic" << QStringLiteral("Hello") + tail + QStringLiteral(" Done.");
        QTest::newRow("openai") << "openai" << QStringLiteral("Hello") + tail + QStringLiteral(" café 😀 Done.");
        QTest::newRow("gemini") << "gemini" << QStringLiteral("Hello") + tail + QStringLiteral(" café Done.");
        QTest::newRow("ollama") << "ollama" << QStringLiteral("Hello") + tail + QStringLiteral(" Done.");
    }

    void cutStreamIsShownStoredAndSentOnce()
    {
        QFETCH(QString, format);
        QFETCH(QString, answer);
        ChatFixture f;
        LoopbackHttpServer server;
        QList<LoopbackHttpServer::Response> replies;
        for (const char *name : {"truncated", "truncated", "truncated", "truncated", "truncated", "text_only"})
            replies.append(recordedReply(format, QLatin1String(name)));
        server.setFallback([&](const LoopbackHttpServer::Request &) { return replies.takeFirst(); });
        f.served = servedClient(format, server);
        auto vm = f.make();
        const QString partial = QStringLiteral("Half an ans");
        const QString retry = QString::fromUtf8("\U0001F504 Network error \u2014 retrying in %1s (attempt %2/2)");
        const QStringList notes {
            "assistant reflection:" + retry.arg(2).arg(1), "assistant reflection:" + retry.arg(4).arg(2)};

        QVERIFY(sendAndWait(*vm, QStringLiteral("Tell me")));
        QVERIFY(vm->errorMessage());
        QVERIFY(AgentRuntime::isNetworkError(vm->errorMessage()->toLower()));
        QCOMPARE(
            rowTrace(*vm), (QStringList {"user text:Tell me"} + notes + QStringList {"assistant text:" + partial}));

        vm->clearError();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Go on")));
        QVERIFY(!vm->errorMessage());
        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:Tell me"} + notes + QStringList {"assistant text:" + partial, "user text:Go on"}
                + notes + QStringList {"assistant text:" + answer}));

        QStringList stored;
        for (const Message &message : f.stored(vm->session()->id))
            stored.append(messageRoleText(message.role) + u':' + message.textContent());
        QCOMPARE(stored, (QStringList {"user:Tell me", "assistant:" + partial, "user:Go on", "assistant:" + answer}));

        // No attempt sends a failed attempt's text; those of the second send hold the stored
        // partial answer once.
        const QList<LoopbackHttpServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(requests[i].body.count(partial.toUtf8()), i < 3 ? 0 : 1);
    }

    // A long run cut by compaction, with the ids and blank turns older versions stored: the next
    // request is one each provider accepts, and it holds the user's words.
    void compactedHistoryIsSentByTheTurnRules_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *format : {"anthropic", "openai", "gemini", "ollama"})
            QTest::newRow(format) << QString::fromLatin1(format);
    }

    void compactedHistoryIsSentByTheTurnRules()
    {
        QFETCH(QString, format);
        ChatFixture f;
        LoopbackHttpServer server;
        server.respondAlways(recordedReply(format, QStringLiteral("text_only")));
        f.served = servedClient(format, server);
        SessionManager sessions(f.db);
        const ConversationSession session = sessions.createSession(format, QStringLiteral("m"), std::nullopt);
        sessions.setCurrentSession(session);
        sessions.loadMessages(session.id);
        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("hi")));
        for (int i = 0; i < 12; ++i) {
            // Ids as some hosts give them: one reused by several calls, and none at all.
            const QString id = i < 6 ? QStringLiteral("call_0") : i == 6 ? QString() : QStringLiteral("call_%1").arg(i);
            const QString input = QStringLiteral("{\"file_path\":\"/tmp/note%1.txt\"}").arg(i);
            sessions.addMessage(Message::make(session.id, MessageRole::Assistant,
                {TextBlock {QString()}, ToolUseBlock {id, QStringLiteral("file_read"), input}}));
            sessions.addMessage(Message::make(session.id, MessageRole::Tool,
                {ToolResultBlock {id, QStringLiteral("line %1\n").arg(i).repeated(5000), false}}));
        }
        sessions.addMessage(Message::text(session.id, MessageRole::Assistant, QStringLiteral("Read them all.")));
        sessions.addMessage(Message::text(session.id, MessageRole::User, QStringLiteral("Check again at noon")));
        sessions.addMessage(Message::text(session.id, MessageRole::Assistant, QString())); // a blank scheduled reply

        auto vm = f.make(sessions.currentSession());
        QVERIFY(sendAndWait(*vm, QStringLiteral("Which note is longest?")));
        QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
        QCOMPARE(server.requests().size(), 1);
        const QByteArray body = server.requests().first().body;
        QCOMPARE(turnRuleFault(format, body), QString());
        for (const char *words : {"\"hi\"", "Check again at noon", "Which note is longest?"})
            QVERIFY2(body.contains(words), words);
    }

    // An error after a call ran keeps the call, its result and the text before the error.
    void errorKeepsTheCallsBeforeIt()
    {
        Delay::setScale(0.1);
        const auto restoreScale = qScopeGuard([] { Delay::setScale(0.001); });
        ChatFixture f;
        UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 2); // nothing to approve
        const auto restoreLevel = qScopeGuard([] { UserSettings::instance().remove(QStringLiteral("autonomyLevel")); });
        const QString path = f.file(QStringLiteral("a.txt"), "alpha");
        f.provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("file_read"), QStringLiteral("{\"file_path\":\"%1\"}").arg(path), QStringLiteral("t1")));
        f.provider->enqueue(
            ScriptedReply::failing(QStringLiteral("HTTP 401: invalid key"), {ModelText {QStringLiteral("It says")}}));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Read a.txt")));
        QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("HTTP 401: invalid key")));
        const QList<Message> saved = f.stored(vm->session()->id);
        QCOMPARE(saved.size(), 4);
        QCOMPARE(saved[1].content.size(), 1);
        QVERIFY(std::get<ToolResultBlock>(saved[2].content.first()).content.contains(QStringLiteral("alpha")));
        QCOMPARE(onlyText(saved[3]), QStringLiteral("It says"));
        QCOMPARE(saved[3].role, MessageRole::Assistant);
    }

    // Quitting mid-reply does what Stop does, while the database is still open: the partial
    // answer is stored and the run closed, not left running for the next launch to fail.
    void quitMidReplyKeepsTheAnswerAndClosesTheRun()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::stalling({ModelText {QStringLiteral("Half an answer")}}));
        auto streaming = f.make();
        auto idle = f.make();
        streaming->setInputText(QStringLiteral("Explain monads"));
        streaming->send();
        QVERIFY(waitUntil([&] { return streaming->streamingText() == QStringLiteral("Half an answer"); }));

        NotificationCenter::defaultCenter().post(NotificationCenter::applicationWillTerminate);
        QVERIFY(!streaming->isStreaming());
        QVERIFY(!streaming->hasActiveRun());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        const QList<Message> saved = f.stored(streaming->session()->id);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(onlyText(saved.at(1)), QStringLiteral("Half an answer"));
        const TaskRun run = latestRun(f.db);
        QCOMPARE(run.status, RunStatus::Error);
        QVERIFY(run.finishedAt);
        QCOMPARE(lastStepSummary(f.db), ChatRunController::quitReason());
        QVERIFY(!idle->session());
        QCOMPARE(TaskRunStore(f.db).fetchRecentRuns(10).size(), 1);
    }

    void stopWhileIdleChangesNothing()
    {
        ChatFixture f;
        auto vm = f.make();
        f.appState.setActiveStreamingCount(0);
        vm->stop();
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        QVERIFY(!vm->streamingText());
    }

    void stopWhileToolsAreListedNeverCallsTheProvider()
    {
        ChatFixture f;
        AsyncStream<int> gate;
        f.mcpTools = gatedTools(gate);
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("never")));
        auto vm = f.make();
        const AgentRuntime *before = vm->agentRuntime();
        vm->setInputText(QStringLiteral("Hello"));
        vm->send();
        QVERIFY(vm->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 1);
        vm->stop();
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        gate.push(1); // the listing ends here, and the task goes on at once
        QCOMPARE(vm->agentRuntime(), before); // no runtime was installed for the stopped run
        QVERIFY(!waitUntil([&] { return f.provider->requestCount() > 0; }, 300));
        QVERIFY(!vm->isStreaming());
        QCOMPARE(latestRun(f.db).status, RunStatus::Error);
    }

    void sendRightAfterStopRunsUnaffected()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::stalling({ModelText {QStringLiteral("first")}}));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("second answer"), {1, 1}));
        auto vm = f.make();
        vm->setInputText(QStringLiteral("one"));
        vm->send();
        QVERIFY(waitUntil([&] { return vm->streamingText() == QStringLiteral("first"); }));
        vm->stop();
        QVERIFY(sendAndWait(*vm, QStringLiteral("two")));
        QCOMPARE(rowTrace(*vm),
            (QStringList {"user text:one", "assistant text:first", "user text:two", "assistant text:second answer"}));
        QVERIFY(!vm->errorMessage());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        QCOMPARE(latestRun(f.db).status, RunStatus::Done);
        QCOMPARE(f.stored(vm->session()->id).size(), 4);
    }

    void approval_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("deny") << "deny";
        QTest::newRow("window closed while waiting") << "closeWhileWaiting";
        QTest::newRow("window closed before the ask") << "closeBefore";
    }

    void approval()
    {
        QFETCH(QString, answer);
        ChatFixture f;
        const QString input = QStringLiteral("{\"command\":\"echo hi\"}");
        f.provider->enqueue(ScriptedReply::toolUse(QStringLiteral("shell_command"), input, QStringLiteral("t1")));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Understood.")));
        auto vm = f.make();
        vm->setInputText(QStringLiteral("Run echo"));
        vm->send();
        if (answer == QStringLiteral("closeBefore")) {
            vm->windowClosed();
        } else {
            QVERIFY(waitUntil([&] { return vm->hasPendingConfirmation(); }));
            if (answer == QStringLiteral("deny"))
                vm->deny();
            else
                vm->windowClosed();
        }
        QVERIFY(waitUntil([&] { return !vm->hasActiveRun(); }));
        const QStringList rows = rowTrace(*vm);
        QCOMPARE(rows.value(1), QStringLiteral("assistant activity:shell_command done=1 error=1"));
        QCOMPARE(*vm->displayMessages().at(1).kind.result, QStringLiteral("Denied by user"));
        QCOMPARE(rows.value(2), QStringLiteral("assistant text:Understood."));
        QVERIFY(!vm->hasPendingConfirmation());
    }

    // A tool row whose result never came does not spin on after the run: it ends as failed,
    // as the run's record does.
    void toolRowsLeftRunningShowStopped_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("result");
        QTest::newRow("Stop while the call waits for approval") << "stop"
                                                                << "Stopped by user";
        QTest::newRow("an error after the call") << "error"
                                                 << "The connection was lost.";
    }
    void toolRowsLeftRunningShowStopped()
    {
        QFETCH(QString, ending);
        QFETCH(QString, result);
        ChatFixture f;
        f.hasKey = ending == QLatin1String("stop");
        f.provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"), QStringLiteral("t2")));
        auto vm = f.make();
        vm->setInputText(QStringLiteral("Look"));
        vm->send();
        QStringList rows {"user text:Look"};
        if (ending == QLatin1String("stop")) {
            QVERIFY(waitUntil([&] { return vm->hasPendingConfirmation(); }));
            vm->stop();
        } else {
            vm->handleEvent(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("t1"), QStringLiteral("{}")));
            vm->handleEvent(AgentEvent::toolResult(QStringLiteral("grep"), QStringLiteral("t1"), "3 hits", false));
            vm->handleEvent(AgentEvent::toolCall(QStringLiteral("shell_command"), QStringLiteral("t2"), "{}"));
            vm->handleEvent(AgentEvent::error(result));
            rows.append(QStringLiteral("assistant activity:grep done=1 error=0"));
        }
        rows.append(QStringLiteral("assistant activity:shell_command done=1 error=1"));
        QVERIFY(waitUntil([&] { return !vm->hasActiveRun(); }));
        QCOMPARE(rowTrace(*vm), rows);
        QCOMPARE(vm->displayMessages().last().kind.result.value_or(QString()), result);
    }

    // Events fed by hand: what the rows and the title make of them.
    void syntheticEvents_data()
    {
        QTest::addColumn<QList<AgentEvent>>("events");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("titled");

        QTest::newRow("result with an unknown id")
            << QList<AgentEvent> {AgentEvent::toolCall("grep", "a", "{}"),
                   AgentEvent::toolResult("grep", "zz", "x", false)}
            << QStringList {"user text:Look", "assistant activity:grep done=0 error=0"} << false;
        QTest::newRow("two calls with one id")
            << QList<AgentEvent> {AgentEvent::toolCall("grep", "a", "{}"), AgentEvent::toolCall("file_read", "a", "{}"),
                   AgentEvent::toolResult("grep", "a", "found", true)}
            << QStringList {"user text:Look", "assistant activity:grep done=0 error=0",
                   "assistant activity:file_read done=1 error=1"}
            << false;
        QTest::newRow("tool-only run titles")
            << QList<AgentEvent> {AgentEvent::toolCall("grep", "a", "{}"),
                   AgentEvent::toolResult("grep", "a", "ok", false), AgentEvent::done({})}
            << QStringList {"user text:Look", "assistant activity:grep done=1 error=0"} << true;
        QTest::newRow("empty run does not title")
            << QList<AgentEvent> {AgentEvent::done({})} << QStringList {"user text:Look"} << false;
        QTest::newRow("plan, reflection, text split by a call")
            << QList<AgentEvent> {AgentEvent::planCreated("1. look"), AgentEvent::textDelta("Lo"),
                   AgentEvent::textDelta("oking"), AgentEvent::toolCall("grep", "a", "{}"),
                   AgentEvent::reflectionNote("fine"), AgentEvent::toolConfirmationNeeded("grep", "a", "{}")}
            << QStringList {"user text:Look", "assistant plan:1. look", "assistant text:Looking",
                   "assistant activity:grep done=0 error=0", "assistant reflection:fine"}
            << false;
        QTest::newRow("error then done: saved once, no banner, no title")
            << QList<AgentEvent> {AgentEvent::textDelta("Some"), AgentEvent::error("boom"), AgentEvent::done({3, 4})}
            << QStringList {"user text:Look", "assistant text:Some"} << false;
    }

    void syntheticEvents()
    {
        QFETCH(QList<AgentEvent>, events);
        QFETCH(QStringList, rows);
        QFETCH(bool, titled);
        ChatFixture f;
        f.hasKey = false; // the send stores the user's row and starts nothing
        auto vm = f.make();
        vm->setInputText(QStringLiteral("Look"));
        vm->send();
        QVERIFY(!vm->hasActiveRun());
        const QUuid tokenBefore = vm->scrollToken();
        for (const AgentEvent &event : events)
            vm->handleEvent(event);
        QCOMPARE(rowTrace(*vm), rows);
        QVERIFY(vm->scrollToken() != tokenBefore || events.size() == 1);
        QCOMPARE(vm->sessionTitle(), titled ? QStringLiteral("Look") : QStringLiteral("New conversation"));
        QCOMPARE(f.announced.size(), titled ? 1 : 0);
        const bool failed = events.value(1).kind == AgentEvent::Kind::Error;
        QCOMPARE(vm->taskJustCompleted(), events.last().kind == AgentEvent::Kind::Done && !failed);
        if (failed)
            QCOMPARE(f.stored(vm->session()->id).size(), 2);
    }

    void toolResultChangesTheRowInPlace()
    {
        ChatFixture f;
        f.hasKey = false;
        auto vm = f.make();
        vm->setInputText(QStringLiteral("Look"));
        vm->send();
        vm->handleEvent(AgentEvent::toolCall(QStringLiteral("grep"), QStringLiteral("a"), QStringLiteral("{}")));
        QSignalSpy changed(vm->rows(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(vm->rows(), &QAbstractItemModel::rowsInserted);
        vm->handleEvent(
            AgentEvent::toolResult(QStringLiteral("grep"), QStringLiteral("a"), QStringLiteral("3 hits"), false));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(inserted.size(), 0);
        const QModelIndex row = vm->rows()->index(1);
        QCOMPARE(row.data(ChatRowModel::ResultRole).toString(), QStringLiteral("3 hits"));
        QCOMPARE(row.data(ChatRowModel::IsDoneRole).toBool(), true);
        QCOMPARE(row.data(ChatRowModel::KindRole).toString(), QStringLiteral("toolActivity"));
    }

    // The banner stays its full time after the latest done, whatever an earlier done scheduled.
    // Time itself is what is tested here, so the waits are real (with wide margins).
    void doneBannerStaysAfterTheLatestDone()
    {
        ChatFixture f;
        f.hasKey = false;
        auto vm = f.make();
        vm->setInputText(QStringLiteral("Look"));
        vm->send();
        Delay::setScale(0.2); // the banner: 1.2 s
        vm->handleEvent(AgentEvent::done({}));
        QTest::qWait(700);
        vm->handleEvent(AgentEvent::done({}));
        QTest::qWait(700); // past the first done's time, within the second's
        const bool stillShown = vm->taskJustCompleted();
        QVERIFY(waitUntil([&] { return !vm->taskJustCompleted(); }));
        Delay::setScale(0.001);
        QVERIFY(stillShown);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // one character, five code units
        QTest::newRow("50 characters") << emoji.repeated(50) << emoji.repeated(50);
        QTest::newRow("51 characters") << emoji.repeated(51) << emoji.repeated(50) + QStringLiteral("...");
        QTest::newRow("line breaks") << QStringLiteral("first\n\nsecond\r\nthird")
                                     << QStringLiteral("first second third");
        QTest::newRow("attachment names") << QStringLiteral("[a.txt]") << QStringLiteral("[a.txt]");
    }

    void titles()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(ChatConversation::autoTitle(text), title);
    }

    void attachmentsOnlyMessageIsTitledWithTheNames()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Read it.")));
        auto vm = f.make();
        vm->addAttachments({QUrl::fromLocalFile(f.file(QStringLiteral("a.txt"), "x"))});
        vm->send();
        QVERIFY(waitUntil([&] { return !vm->hasActiveRun(); }));
        QCOMPARE(vm->sessionTitle(), QStringLiteral("[a.txt]"));
        QCOMPARE(f.announced.size(), 1);
        QCOMPARE(f.announced.first().second, QStringLiteral("[a.txt]"));
        QCOMPARE(latestRun(f.db).label, QStringLiteral("Agent run"));
    }

    void reopenedTitledConversationKeepsItsTitle()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("first")));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("second")));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("Original question")));
        // The selection changed since: the reopened chat's run follows the selection.
        UserSettings::instance().setValue(QStringLiteral("selectedModel"), QStringLiteral("newer-model"));
        auto reopened = f.make(f.storedSession(vm->session()->id));
        QVERIFY(sendAndWait(*reopened, QStringLiteral("Follow-up")));
        QCOMPARE(reopened->sessionTitle(), QStringLiteral("Original question"));
        QCOMPARE(f.announced.size(), 1);
        QCOMPARE(f.provider->requests().last().model, QStringLiteral("newer-model"));
        QCOMPARE(f.provider->requests().last().messages.size(), 3);
    }

    // The composed message, its row and the run's label.
    void sending_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("attach"); // name:kind
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("label");

        const QString images = QStringLiteral("text:The user attached these images. Please analyze them.");
        QTest::newRow("trimmed text") << "  hello  " << QStringList {} << QStringList {"text:hello"} << "hello"
                                      << "hello";
        QTest::newRow("one file, no text")
            << "" << QStringList {"a.txt:text"}
            << QStringList {"text:The user attached these files:\n%DIR%/a.txt\n\nPlease read and process them."}
            << "[a.txt]"
            << "Agent run";
        QTest::newRow("text and two files")
            << "sum up" << QStringList {"a.txt:text", "b.md:text"}
            << QStringList {"text:sum up\n\n[Attached files:\n%DIR%/a.txt\n%DIR%/b.md]"} << "sum up\n[a.txt, b.md]"
            << "sum up";
        QTest::newRow("one image, no text")
            << "" << QStringList {"x.png:png"} << QStringList {images, "image:image/png:x.png"} << "[x.png]"
            << "Agent run";
        QTest::newRow("text and an image")
            << "what is this" << QStringList {"x.png:png"} << QStringList {"text:what is this", "image:image/png:x.png"}
            << "what is this\n[x.png]"
            << "what is this";
        QTest::newRow("file and image, no text")
            << "" << QStringList {"a.txt:text", "x.png:png"}
            << QStringList {"text:The user attached these files:\n%DIR%/a.txt\n\nPlease read and process them.",
                   "image:image/png:x.png"}
            << "[a.txt, x.png]"
            << "Agent run";
        QTest::newRow("image deleted after attaching")
            << "" << QStringList {"x.png:deleted"} << QStringList {images} << "[x.png]"
            << "Agent run";
        QTest::newRow("FIFO named like an image")
            << "" << QStringList {"x.png:fifo"} << QStringList {images} << "[x.png]"
            << "Agent run";
        QTest::newRow("image grown past the limit")
            << "" << QStringList {"x.png:grown"} << QStringList {images} << "[x.png]"
            << "Agent run";
        QTest::newRow("JPEG named png") << "" << QStringList {"x.png:jpeg"}
                                        << QStringList {images, "image:image/jpeg:x.png"} << "[x.png]"
                                        << "Agent run";
        QTest::newRow("text file named png") << "" << QStringList {"x.png:text"} << QStringList {images} << "[x.png]"
                                             << "Agent run";
        QTest::newRow("link named png to the process environment")
            << "" << QStringList {"x.png:environ"} << QStringList {images} << "[x.png]"
            << "Agent run";
        QTest::newRow("link named png to a FIFO")
            << "" << QStringList {"x.png:fifolink"} << QStringList {images} << "[x.png]"
            << "Agent run";
        QTest::newRow("link named png to a PNG elsewhere")
            << "" << QStringList {"x.png:pnglink"} << QStringList {images, "image:image/png:x.png"} << "[x.png]"
            << "Agent run";
        QTest::newRow("HEIC") << "" << QStringList {"x.heic:heic"} << QStringList {images, "image:image/heic:x.heic"}
                              << "[x.heic]"
                              << "Agent run";
        QTest::newRow("unrecognised bytes named heic")
            << "" << QStringList {"x.heic:binary"} << QStringList {images} << "[x.heic]"
            << "Agent run";
        QTest::newRow("image of exactly the limit")
            << "" << QStringList {"x.png:limit"} << QStringList {images, "image:image/png:x.png"} << "[x.png]"
            << "Agent run";
        const QString longText = QStringLiteral("0123456789").repeated(8) + QStringLiteral("tail");
        QTest::newRow("long text") << longText << QStringList {} << QStringList {"text:" + longText} << longText
                                   << longText.left(80);
    }

    void sending()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, attach);
        QFETCH(QStringList, blocks);
        QFETCH(QString, row);
        QFETCH(QString, label);
        ChatFixture f;
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
        const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000");
        QList<QUrl> urls;
        QStringList deleteAfter;
        QStringList growAfter;
        for (const QString &entry : std::as_const(attach)) {
            const QString name = entry.section(u':', 0, 0);
            const QString kind = entry.section(u':', 1);
            const QString path = f.env.root() + u'/' + name;
            if (kind == QStringLiteral("text"))
                f.file(name, "plain words\n");
            else if (kind == QStringLiteral("jpeg"))
                f.file(name, jpeg);
            else if (kind == QStringLiteral("fifo"))
                QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            else if (kind == QStringLiteral("environ"))
                QVERIFY(QFile::link(QStringLiteral("/proc/self/environ"), path));
            else if (kind == QStringLiteral("fifolink")) {
                QVERIFY(::mkfifo(QFile::encodeName(path + QStringLiteral(".fifo")).constData(), 0600) == 0);
                QVERIFY(QFile::link(path + QStringLiteral(".fifo"), path));
            } else if (kind == QStringLiteral("pnglink")) {
                f.file(QStringLiteral("elsewhere.bin"), png);
                QVERIFY(QFile::link(f.env.root() + QStringLiteral("/elsewhere.bin"), path));
            } else if (kind == QStringLiteral("heic"))
                f.file(name, QByteArray::fromHex("0000001866747970686569630000000068656963"));
            else if (kind == QStringLiteral("binary"))
                f.file(name, QByteArray::fromHex("00010203fffe0a0d"));
            else
                f.file(name, png);
            if (kind == QStringLiteral("deleted"))
                deleteAfter.append(path);
            if (kind == QStringLiteral("grown"))
                growAfter.append(path);
            if (kind == QStringLiteral("limit"))
                QVERIFY(QFile::resize(path, ChatAttachment::maxImageBytes));
            urls.append(QUrl::fromLocalFile(path));
        }
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("ok")));
        auto vm = f.make();
        vm->addAttachments(urls);
        QCOMPARE(vm->attachments().size(), attach.size());
        for (const QString &path : std::as_const(deleteAfter))
            QVERIFY(QFile::remove(path));
        for (const QString &path : std::as_const(growAfter))
            QVERIFY(QFile::resize(path, ChatAttachment::maxImageBytes + 1));
        QVERIFY(sendAndWait(*vm, text));

        QCOMPARE(vm->displayMessages().first().textContent(), row);
        QVERIFY(vm->inputText().isEmpty());
        QVERIFY(vm->attachments().isEmpty());
        const Message stored = f.stored(vm->session()->id).first();
        QStringList got;
        for (const ContentBlock &block : stored.content) {
            if (const auto *t = std::get_if<TextBlock>(&block))
                got.append(QStringLiteral("text:") + t->text);
            else if (const auto *image = std::get_if<ImageBlock>(&block))
                got.append(QStringLiteral("image:%1:%2").arg(image->mediaType, image->fileName.value_or(QString())));
        }
        for (QString &expected : blocks)
            expected.replace(QStringLiteral("%DIR%"), f.env.root());
        QCOMPARE(got, blocks);
        QCOMPARE(latestRun(f.db).label, label);
        // The model got the same message.
        QCOMPARE(f.provider->requests().first().messages.last().content, stored.content);
    }

    void nothingToSendOrAlreadyStreaming()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::stalling());
        auto vm = f.make();
        vm->setInputText(QStringLiteral(" \n\t "));
        vm->send();
        QCOMPARE(vm->inputText(), QStringLiteral(" \n\t "));
        QVERIFY(!vm->session());

        vm->setInputText(QStringLiteral("first"));
        vm->send();
        vm->setInputText(QStringLiteral("second"));
        vm->send();
        QCOMPARE(vm->inputText(), QStringLiteral("second"));
        QCOMPARE(vm->displayMessages().size(), 1);
        vm->stop();
    }

    void missingKeyThenKeyAdded()
    {
        ChatFixture f;
        f.hasKey = false;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Both seen.")));
        auto vm = f.make();
        vm->setInputText(QStringLiteral("first"));
        vm->send();
        QCOMPARE(vm->errorMessage(),
            std::optional<QString>(QStringLiteral("No API key configured for anthropic. Go to Settings > Model.")));
        QVERIFY(!vm->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        QCOMPARE(f.stored(vm->session()->id).size(), 1);
        QVERIFY(TaskRunStore(f.db).fetchRecentRuns(5).isEmpty());

        f.hasKey = true;
        QVERIFY(sendAndWait(*vm, QStringLiteral("second")));
        QVERIFY(!vm->errorMessage());
        const QList<Message> sent = f.provider->requests().first().messages;
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).textContent(), QStringLiteral("first"));
        QCOMPARE(sent.at(1).textContent(), QStringLiteral("second"));
    }

    // The real registry: its own reason for a bad local address, the missing-key text otherwise.
    void providerLookupWithTheRegistry_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("reasonShown");
        QTest::newRow("ollama at a bad address") << "ollama"
                                                 << "ftp://nowhere" << true;
        QTest::newRow("unknown provider") << "nobody"
                                          << "" << false;
    }

    void providerLookupWithTheRegistry()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, address);
        QFETCH(bool, reasonShown);
        ChatFixture f;
        UserSettings::instance().setValue(QStringLiteral("selectedProvider"), providerId);
        if (!address.isEmpty())
            UserSettings::instance().setValue(QStringLiteral("ollamaURL"), address);
        ChatServices services = f.services();
        services.providerFor
            = [](const QString &id, QString *reason) { return ProviderRegistry::shared().provider(id, reason); };
        auto vm = ChatViewModel::create(std::nullopt, services);
        vm->setInputText(QStringLiteral("hi"));
        vm->send();
        QString expected;
        ProviderRegistry::shared().provider(providerId, &expected);
        QCOMPARE(!expected.isEmpty(), reasonShown);
        if (!reasonShown)
            expected = QStringLiteral("No API key configured for %1. Go to Settings > Model.").arg(providerId);
        QCOMPARE(vm->errorMessage(), std::optional<QString>(expected));
        QVERIFY(!vm->isStreaming());
    }

    void saveFailureShowsInTheBanner()
    {
        ChatFixture f;
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("one")));
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("two")));
        auto vm = f.make();
        QVERIFY(sendAndWait(*vm, QStringLiteral("first")));
        QVERIFY(!vm->errorMessage());
        // Another window deletes the conversation.
        const QString id = StoredValues::uuidText(vm->session()->id);
        f.db->write(
            [&](SqliteConnection &db) { db.execute(QStringLiteral("DELETE FROM sessions WHERE id = '%1'").arg(id)); });
        QVERIFY(sendAndWait(*vm, QStringLiteral("second")));
        QVERIFY(vm->errorMessage());
        QCOMPARE(*vm->errorMessage(), vm->sessionManager()->lastError());
        QVERIFY(f.stored(vm->session()->id).isEmpty());
        QCOMPARE(rowTrace(*vm).size(), 4);
    }

    // The application's own services: no MCP server connected lists no tools, and a title is
    // announced to every window through the notification centre.
    void productionServices()
    {
        TestEnvironment env;
        const ChatServices services = ChatServices::production();
        QVERIFY(services.database);
        QVERIFY(services.appState);
        QVERIFY(runTask(services.mcpTools()).isEmpty());

        QList<Notification> seen;
        auto &center = NotificationCenter::defaultCenter();
        QObject context;
        center.addObserver(
            NotificationCenter::sessionTitleChanged, &context, [&](const Notification &n) { seen.append(n); });
        const QUuid id = QUuid::createUuid();
        services.announceTitle(id, QStringLiteral("A title"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().uuidEntry(QStringLiteral("sessionId")), std::optional<QUuid>(id));
        QCOMPARE(seen.first().textEntry(QStringLiteral("title")), std::optional<QString>(QStringLiteral("A title")));
        QVERIFY(!seen.first().object.isValid());
    }

    void reopenedImageOnlyConversationHasNoRows()
    {
        ChatFixture f;
        SessionManager writer(f.db);
        const ConversationSession session = writer.createSession(QStringLiteral("anthropic"), QStringLiteral("m"));
        writer.addMessage(Message::make(session.id, MessageRole::User,
            {ImageBlock {QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("x.png")}}));
        auto vm = f.make(session);
        QVERIFY(vm->displayMessages().isEmpty());
        QCOMPARE(vm->sessionManager()->currentMessages().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatViewModel)
#include "tst_ChatViewModel.moc"
