#include "app/AppState.h"
#include "app/MenuBarViewModel.h"
#include "chat/ChatRowModel.h"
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
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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
        m_server.setFallback([](const LoopbackHttpServer::Request &) {
            return Response::text(404, QByteArray(), "image/png");
        });
    }
    // A text holding an image tag named after where it is shown.
    QString tag(const QString &place) const
    {
        return QStringLiteral("seen <img src=\"%1/%2.png\"> here").arg(m_server.baseUrl(), place);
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
        for (const LoopbackHttpServer::Request &request : m_server.requests())
            places.append(QString::fromUtf8(request.path.mid(1)).remove(QStringLiteral(".png")));
        return places;
    }
    LoopbackHttpServer m_server;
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

    // Every text element given anything but a fixed string says how to read it, so a new one
    // cannot take outside text as markup by default. (The behaviour is checked per window
    // below; this finds the element that no test fills.)
    void textElementsNameTheirFormat()
    {
        static const QRegularExpression opener(QStringLiteral("^(\\s*)(?:[\\w.]+\\s*:\\s*)?(?:Text|Label|TextEdit|TextArea)\\s*\\{\\s*$"));
        static const QRegularExpression fixedText(QStringLiteral("^text:\\s*(?:qsTr\\()?\"[^\"]*\"\\)?\\s*$"));
        QStringList unnamed;
        int files = 0;
        QDirIterator it(QStringLiteral(":/Kestrune"), {QStringLiteral("*.qml")}, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++files;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QRegularExpressionMatch match = opener.match(lines[i]);
                if (!match.hasMatch())
                    continue;
                const qsizetype childIndent = match.capturedLength(1) + 4;
                bool named = false;
                QString text;
                int depth = 0;
                for (qsizetype j = i; j < lines.size(); ++j) {
                    const QString &line = lines[j];
                    // A member of this element itself: one level in, at its children's indent.
                    if (j > i && depth == 1 && line.size() > childIndent && line.left(childIndent).trimmed().isEmpty()
                        && !line[childIndent].isSpace()) {
                        const QString child = line.trimmed();
                        if (child.startsWith(QLatin1String("textFormat:")))
                            named = true;
                        else if (child.startsWith(QLatin1String("text:")) && text.isEmpty())
                            text = child;
                    }
                    depth += int(line.count(u'{')) - int(line.count(u'}'));
                    if (depth <= 0)
                        break;
                }
                if (!named && !text.isEmpty() && !fixedText.match(text).hasMatch())
                    unnamed.append(QStringLiteral("%1:%2: %3").arg(file.fileName()).arg(i + 1).arg(text));
            }
        }
        QVERIFY(files > 10);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
    }

    // The transcript's rows: an answer, a fetched page's address, an MCP tool's arguments and
    // a read file's content.
    void chatRows()
    {
        TestEnvironment env;
        ImageTrap trap;
        ChatRowModel rows;
        rows.setRows({
            row(MessageRole::Assistant, DisplayMessageKind::makeText(trap.tag(QStringLiteral("answer")))),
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
        const QByteArray list = R"QML(
import QtQuick
import Kestrune
ListView {
    required property QtObject rows
    width: 560; height: 600
    model: rows
    delegate: ChatMessageRow { width: 536 }
}
)QML";
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/rowsXXXXXX.qml"));
        QVERIFY(file.open());
        file.write(list);
        file.close();
        QVERIFY(show(view, QUrl::fromLocalFile(file.fileName()).toString(),
            {{QStringLiteral("rows"), QVariant::fromValue<QObject *>(&rows)}}));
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
        s.openMailLink = [](const QUrl &) { return true; };
        DiagnosticCentreViewModel viewModel(s);
        ViewFixture view;
        QVERIFY(show(view, QStringLiteral("qrc:/Kestrune/windows/DiagnosticCentreView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
        QVERIFY(waitUntil([&] { return !viewModel.property("summaryLine").toString().isEmpty(); }));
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
