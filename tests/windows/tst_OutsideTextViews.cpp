#include "agent/AgentRuntime.h"
#include "agent/PendingHumanAction.h"
#include "app/AppState.h"
#include "app/ChatRowModel.h"
#include "app/MenuBarViewModel.h"
#include "chat/ChatViewModel.h"
#include "chat/ChatWindowObjects.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/PermissionProbe.h"
#include "persistence/MemoryStore.h"
#include "settings/ProvidersSettingsViewModel.h"
#include "support/ChatWindowFixture.h"
#include "core/Delay.h"
#include "automation/SkillLoader.h"
#include "persistence/AppDatabase.h"
#include "settings/SkillsSettingsViewModel.h"
#include "persistence/SessionStore.h"
#include "persistence/TaskRunRecorder.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScheduleFixture.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"
#include "windows/ActivityStepModel.h"
#include "windows/ActivityViewModel.h"
#include "windows/DiagnosticCentreViewModel.h"
#include "windows/ScheduledTasksViewModel.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

// Text from models, web pages, MCP servers and files reaches every window. A tag in it is
// shown as written: were it taken as markup, an image tag would make the window fetch its
// address. Each window is filled with such tags pointing at a loopback server, shown, and the
// server must get no request. A control item that does take markup fetches last, so its
// request shows that anything asked for before it would have arrived by then.
class ImageTrap {
public:
    ImageTrap()
    {
        // A run that fails with a tag as its error is retried, seconds later, when the port's
        // digits hold a status such as 502 or 429: such a port is given back for another.
        const auto readsAsRetryable = [](const QString &text) {
            return AgentRuntime::isNetworkError(text.toLower()) || AgentRuntime::isRateLimitError(text.toLower());
        };
        while (readsAsRetryable(m_server->baseUrl()))
            m_server = std::make_unique<LoopbackHttpServer>();
        m_server->setFallback([](const LoopbackHttpServer::Request &) {
            return Response::text(404, QByteArray(), "image/png");
        });
    }
    // A text holding an image tag named after where it is shown.
    QString tag(const QString &place) const
    {
        return QStringLiteral("seen <img src=\"%1/%2.png\"> here").arg(m_server->baseUrl(), place);
    }
    // The places fetched before the control, once the control's own request has come.
    QStringList fetchedWhileShown(ViewFixture &view)
    {
        QQuickItem *control = view.find(QStringLiteral("markupControl"));
        if (!control)
            return {QStringLiteral("no control item")};
        control->setProperty("text", tag(QStringLiteral("control")));
        if (!waitUntil([&] { return fetched().contains(QStringLiteral("control")); }, 20000))
            return {QStringLiteral("the control was never fetched")};
        QStringList places = fetched();
        places.removeAll(QStringLiteral("control"));
        return places;
    }

private:
    QStringList fetched() const
    {
        QStringList places;
        for (const LoopbackHttpServer::Request &request : m_server->requests())
            places.append(QString::fromUtf8(request.path.mid(1)).remove(QStringLiteral(".png")));
        return places;
    }
    std::unique_ptr<LoopbackHttpServer> m_server = std::make_unique<LoopbackHttpServer>();
};

// A view shown with a control item beside it that takes markup (a text element left at its
// default format), in the same window so that it shares the view's engine and network.
const QByteArray kHost = R"QML(
import QtQuick
import Kestrune
Item {
    id: host
    required property url source
    required property var props
    width: 900
    height: 700
    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: setSource(host.source, host.props)
    }
    Text { objectName: "markupControl"; width: 10; height: 10; text: "" }
}
)QML";

QObject *show(ViewFixture &view, const QString &source, const QVariantMap &props)
{
    return view.loadInline(kHost, {{QStringLiteral("source"), QUrl(source)}, {QStringLiteral("props"), props}});
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

DisplayMessage row(MessageRole role, DisplayMessageKind kind)
{
    DisplayMessage message;
    message.role = role;
    message.kind = std::move(kind);
    return message;
}

struct GrantedProbe : PermissionProbe {
    bool isGranted(Permission) override { return true; }
    bool isRequired(Permission) override { return false; }
    bool requestAccess(Permission) override { return true; }
};

// The faults of every row of a list, each brought into view in turn, so that each is built.
QStringList faultsThroughList(QQuickItem *list)
{
    QStringList faults;
    if (!list)
        return {QStringLiteral("no list")};
    const int count = list->property("count").toInt();
    for (int index = 0; index < count; ++index) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 3)); // Contain
        QMetaObject::invokeMethod(list, "forceLayout");
        QCoreApplication::processEvents();
        faults += ViewFixture::plainTextFaults();
    }
    faults.removeDuplicates();
    return faults;
}

// An answer with a tag in every kind of block the Markdown view draws.
QString answerWithBait(const ImageTrap &trap, const QString &place)
{
    const auto tag = [&](const char *part) { return trap.tag(place + QLatin1String(part)); };
    return QStringLiteral("# %1\n\n%2 with **%3** and [%4](https://example.org)\n\n- %5\n1. %6\n\n"
                          "| %7 | b |\n|---|---|\n| %8 | d |\n\n```\n%9\n```\n\n")
               .arg(tag("Heading"), tag("Paragraph"), tag("Strong"), tag("Link"), tag("Bullet"), tag("Numbered"),
                   tag("TableHeader"), tag("TableCell"), tag("Code"))
        + QStringLiteral("![%1](https://example.org/picture.png)\n\nEnd.").arg(tag("ImageAlt"));
}

QCoro::Task<HealthChecker::HealthReport> readyReport(HealthChecker::HealthReport report)
{
    co_return report;
}

} // namespace

class TestOutsideTextViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    // The transcript as a chat window draws it: an answer in every kind of block (each drawn by
    // AnswerBlockRow and MarkdownInlineText), a user's message, a fetched page's address, an MCP
    // tool's arguments and a read file's content, then a reply while it streams.
    void transcript()
    {
        ChatWindowFixture f;
        ImageTrap trap;
        f.provider->enqueue(ScriptedReply::stalling());
        auto vm = ChatViewModel::create(std::nullopt, f.services());
        vm->rows()->setRows({
            row(MessageRole::User, DisplayMessageKind::makeText(trap.tag(QStringLiteral("userText")))),
            row(MessageRole::Assistant, DisplayMessageKind::makeText(answerWithBait(trap, QStringLiteral("answer")))),
            row(MessageRole::Assistant,
                DisplayMessageKind::toolActivity(QStringLiteral("web_fetch"),
                    json({{QStringLiteral("url"), trap.tag(QStringLiteral("fetchUrl"))}}),
                    trap.tag(QStringLiteral("fetchResult")), false, true)),
            row(MessageRole::Assistant,
                DisplayMessageKind::toolActivity(QStringLiteral("mcp_files_search"),
                    json({{QStringLiteral("query"), trap.tag(QStringLiteral("mcpArgument"))}}),
                    trap.tag(QStringLiteral("mcpResult")), false, true)),
            row(MessageRole::Assistant,
                DisplayMessageKind::toolActivity(QStringLiteral("file_read"),
                    json({{QStringLiteral("path"), trap.tag(QStringLiteral("readPath"))}}),
                    trap.tag(QStringLiteral("readContent")), false, true)),
            row(MessageRole::Assistant,
                DisplayMessageKind::toolResult(QStringLiteral("shell_command"), trap.tag(QStringLiteral("shell")), true)),
        });
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/chat/ChatTranscript.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(vm.get())}}));
        vm->composer()->setInputText(QStringLiteral("Go on"));
        vm->send();
        QTRY_VERIFY(vm->runs()->isStreaming());
        vm->runs()->handleEvent(AgentEvent::textDelta(answerWithBait(trap, QStringLiteral("streaming"))));
        QTRY_VERIFY(view.find(QStringLiteral("streamingBlock")));
        QQuickItem *list = view.find(QStringLiteral("transcriptList"));
        QVERIFY(list);
        QCOMPARE(faultsThroughList(list), QStringList());
        QVERIFY(view.find(QStringLiteral("userBubble")));
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
        vm->runs()->stop();
    }

    // A whole chat window: its title, the answer, a pending task left by an earlier run and a
    // run's error text.
    void commandPalette()
    {
        ChatWindowFixture f;
        ImageTrap trap;
        UserSettings::instance().setValue(SettingsKeys::pendingHumanAction,
            QJsonDocument(QJsonObject {{QStringLiteral("taskDescription"), trap.tag(QStringLiteral("pendingTask"))},
                              {QStringLiteral("completedSteps"), QJsonArray {}},
                              {QStringLiteral("blockerDescription"), trap.tag(QStringLiteral("pendingBlocker"))},
                              {QStringLiteral("remainingSteps"), QJsonArray {}},
                              {QStringLiteral("sessionId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                              {QStringLiteral("savedAt"), 786000000.0}})
                .toJson(QJsonDocument::Compact));
        // Stored: a message for a conversation that is not is refused.
        ConversationSession session;
        session.title = trap.tag(QStringLiteral("sessionTitle"));
        session.createdAt = QDateTime::currentDateTimeUtc();
        session.updatedAt = session.createdAt;
        f.db->write([&](SqliteConnection &db) { SessionStore(f.db).save(session, db); });
        std::unique_ptr<ChatWindowObjects> objects = f.makeObjects(session);
        ChatViewModel &vm = *objects->viewModel();
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/chat/CommandPaletteView.qml"),
            {{QStringLiteral("objects"), QVariant::fromValue(objects.get())}}));
        f.provider->enqueue(ScriptedReply::text(answerWithBait(trap, QStringLiteral("reply"))));
        f.provider->enqueue(ScriptedReply::failing(trap.tag(QStringLiteral("runError"))));
        for (const QString &question : {QStringLiteral("question"), QStringLiteral("again")}) {
            vm.composer()->setInputText(trap.tag(question));
            vm.send();
            QTRY_VERIFY(!vm.runs()->hasActiveRun());
        }
        QTRY_VERIFY(view.find(QStringLiteral("pendingTaskBanner")) && view.find(QStringLiteral("answerBlock")));
        QVERIFY(vm.property("errorMessage").toString().contains(QStringLiteral("<img")));
        QCOMPARE(faultsThroughList(view.find(QStringLiteral("transcriptList"))), QStringList());
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
        UserSettings::instance().remove(SettingsKeys::pendingHumanAction);
    }

    // The approval card: an MCP tool's name and the arguments the model gave it.
    void approvalCard()
    {
        TestEnvironment env;
        ImageTrap trap;
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/chat/ToolApprovalCard.qml"),
            {{QStringLiteral("toolName"), QStringLiteral("mcp_files_") + trap.tag(QStringLiteral("toolName"))},
                {QStringLiteral("toolInput"),
                    json({{QStringLiteral("query"), trap.tag(QStringLiteral("toolArgument"))},
                        {QStringLiteral("command"), trap.tag(QStringLiteral("toolCommand"))}})},
                {QStringLiteral("width"), 560}}));
        QCOMPARE(ViewFixture::plainTextFaults(), QStringList());
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // The wizard's last step greets the user by the name in their stored profile, which the
    // agent's memory tool may have written.
    void onboardingFinish()
    {
        TestEnvironment env;
        ImageTrap trap;
        MemoryStore::ensureMemoryDirectory();
        QVERIFY(MemoryStore::save(MemoryEntry::make(MemoryType::User, QStringLiteral("Profile"),
            QStringLiteral("## User\n- Name: %1\n- Role: %2\n").arg(trap.tag(QStringLiteral("name")),
                trap.tag(QStringLiteral("role"))))));
        AppState appState(std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db")));
        OnboardingViewModel viewModel(&appState, std::make_unique<GrantedProbe>());
        viewModel.setTrayProbe([] { return true; });
        QVERIFY(viewModel.userName().contains(QStringLiteral("<img")));
        viewModel.setCurrentStep(1); // about you: the stored answers in their fields
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/onboarding/OnboardingView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
        QCOMPARE(ViewFixture::plainTextFaults(), QStringList());
        viewModel.setCurrentStep(OnboardingViewModel::totalStepCount - 1);
        QTRY_VERIFY(view.text(QStringLiteral("finishTitle")).contains(QStringLiteral("<img")));
        QCOMPARE(ViewFixture::plainTextFaults(), QStringList());
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // The Providers pane: a stored model id and a local server's address, as written by hand
    // or by another program into the settings.
    void providersPane()
    {
        TestEnvironment env;
        ImageTrap trap;
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        UserSettings::instance().setValue(SettingsKeys::selectedModel, trap.tag(QStringLiteral("model")));
        UserSettings::instance().setValue(SettingsKeys::ollamaURL, trap.tag(QStringLiteral("ollamaAddress")));
        AppState state(std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db")));
        ProvidersSettingsViewModel viewModel(state);
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/settings/ProvidersSettingsView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(&viewModel)},
                {QStringLiteral("paneVisible"), true}}));
        QVERIFY(waitUntil([&] { return !viewModel.loading(); }));
        QCOMPARE(ViewFixture::plainTextFaults(), QStringList());
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // The alert window: its heading, message and buttons carry what the caller gives them, such
    // as a skill's or a tool's name.
    void alertWindow()
    {
        TestEnvironment env;
        ImageTrap trap;
        ViewFixture view;
        const QByteArray alert = R"QML(
import QtQuick
import Kestrune
Item {
    id: host
    required property string bait
    width: 200; height: 100
    AlertWindow {
        objectName: "alert"
        visible: true
        standalone: true
        heading: "Delete " + host.bait
        message: host.bait
        ThemedButton { objectName: "alertButton"; text: host.bait }
    }
    Text { objectName: "markupControl"; width: 10; height: 10; text: "" }
}
)QML";
        QVERIFY(view.loadInline(alert, {{QStringLiteral("bait"), trap.tag(QStringLiteral("alert"))}}));
        QQuickWindow *window = view.findWindow(QStringLiteral("alert"));
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QCOMPARE(ViewFixture::plainTextFaults(), QStringList());
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // The Activity window's run list and its steps, every step expanded.
    void activity()
    {
        TestEnvironment env;
        ImageTrap trap;
        auto database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        TaskRunStore store(database);
        {
            TaskRunRecorder recorder(store, trap.tag(QStringLiteral("runLabel")), std::nullopt, std::nullopt);
            const auto call = [&](const QString &tool, const QString &id, const QJsonObject &input,
                                  const QString &result) {
                recorder.record(AgentEvent::toolCall(tool, id, json(input)));
                recorder.record(AgentEvent::toolResult(tool, id, result, false));
            };
            call(QStringLiteral("web_fetch"), QStringLiteral("c1"),
                {{QStringLiteral("url"), trap.tag(QStringLiteral("fetchUrl"))}},
                trap.tag(QStringLiteral("pageFirstLine")) + QStringLiteral("\nmore of the page"));
            call(QStringLiteral("mcp_files_search"), QStringLiteral("c2"),
                {{QStringLiteral("query"), trap.tag(QStringLiteral("mcpArgument"))}}, trap.tag(QStringLiteral("mcpResult")));
            call(QStringLiteral("file_read"), QStringLiteral("c3"),
                {{QStringLiteral("path"), trap.tag(QStringLiteral("readPath"))}}, trap.tag(QStringLiteral("readContent")));
            recorder.record(AgentEvent::error(trap.tag(QStringLiteral("runError"))));
        }
        ActivityViewModel viewModel(store);
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/windows/ActivityView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
        QVERIFY(waitUntil([&] { return view.find(QStringLiteral("runRow0")) != nullptr; }));
        QVERIFY(view.click(QStringLiteral("runRow0")));
        ActivityStepModel *steps = viewModel.stepModel();
        QVERIFY(waitUntil([&] { return steps->rowCount() >= 6; }));
        for (int i = 0; i < steps->rowCount(); ++i)
            steps->toggleExpanded(steps->data(steps->index(i), ActivityStepModel::StepIdRole).toString());
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // A scheduled task's name and prompt are the model's words.
    void scheduledTasks()
    {
        ImageTrap trap;
        ScheduleFixture f;
        QVERIFY(!f.create(trap.tag(QStringLiteral("taskName")), QStringLiteral("0 9 * * *")).name.isEmpty());
        ScheduledTasksViewModel viewModel(f.scheduler.get());
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/windows/ScheduledTasksView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // The menu's Recent Chats: a title written by the model, or a scheduled task's.
    void menuRecentChats()
    {
        TestEnvironment env;
        ImageTrap trap;
        auto database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        ConversationSession session;
        session.title = trap.tag(QStringLiteral("recentTitle"));
        session.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        SessionStore sessions(database);
        database->write([&](SqliteConnection &db) { sessions.save(session, db); });
        AppState appState(database);
        UpdateChecker checker(QUrl(QStringLiteral("http://127.0.0.1:9/latest.json")), QUrl(QStringLiteral("https://kestrune.test")));
        MenuBarViewModel viewModel(&appState, database, &checker);
        viewModel.setShowRecentChats(true);
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/app/MenuBarView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
        QVERIFY(waitUntil([&] { return view.find(QStringLiteral("recentTitle")) != nullptr; }));
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // The Diagnostic Centre: health details (an MCP server's own error text), error patterns
    // read from the log, and the assistant's answer.
    void diagnosticCentre()
    {
        TestEnvironment env;
        ImageTrap trap;
        auto database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        auto provider = std::make_shared<ScriptedProvider>();
        HealthChecker::HealthReport health;
        health.timestamp = QDateTime::currentDateTime();
        health.checks = {{QStringLiteral("MCP"), HealthChecker::Status::Critical, trap.tag(QStringLiteral("healthDetail")),
            trap.tag(QStringLiteral("healthFix"))}};
        DiagnosticCentreViewModel::Services s;
        s.database = database;
        s.provider = [&](const QString &, QString *) { return ModelProviderPtr(provider); };
        s.checkAndRepair = [&] { return readyReport(health); };
        s.errorPatterns = [&] { return QStringList {trap.tag(QStringLiteral("errorPattern"))}; };
        s.mcpTools = [] { return QList<ToolPtr>(); };
        s.scrubber = [] { return SecretScrubber(); };
        s.openMailLink = [](QUrl) -> QCoro::Task<bool> { co_return true; };
        DiagnosticCentreViewModel viewModel(s);
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/windows/DiagnosticCentreView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
        QVERIFY(waitUntil([&] { return !viewModel.health()->summaryLine().isEmpty(); }));
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }

    // Settings: a skill's name and description come from a file that may have been downloaded.
    void settingsSkills()
    {
        TestEnvironment env;
        ImageTrap trap;
        QVERIFY(QDir().mkpath(SkillLoader::directory()));
        QFile skill(SkillLoader::directory() + QStringLiteral("/downloaded.md"));
        QVERIFY(skill.open(QIODevice::WriteOnly));
        skill.write(SkillLoader::serializeFrontMatter({{QStringLiteral("name"), trap.tag(QStringLiteral("skillName"))},
                                                         {QStringLiteral("description"),
                                                             trap.tag(QStringLiteral("skillDescription"))},
                                                         {QStringLiteral("enabled"), QStringLiteral("true")}},
            QStringLiteral("Do the thing."))
                        .toUtf8());
        skill.close();
        SkillsSettingsViewModel viewModel;
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/settings/SkillsSettingsView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}, {QStringLiteral("paneVisible"), true}}));
        QVERIFY(waitUntil([&] { return view.find(QStringLiteral("userName0")) != nullptr; }));
        QVERIFY(view.text(QStringLiteral("userName0")).contains(QStringLiteral("<img src=")));
        QCOMPARE(trap.fetchedWhileShown(view), QStringList());
    }
};

QTEST_MAIN(TestOutsideTextViews)
#include "tst_OutsideTextViews.moc"
