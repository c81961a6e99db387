#include "chat/ChatWindowObjects.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "support/LoopbackHttpServer.h"
#include "support/OllamaChatStream.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QQuickItem>
#include <QTcpServer>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

Response answer(const QString &text)
{
    return ollamaAnswer({text}, 5);
}

// An Ollama turn asking for one file_write per text, all on `path`, one after the other.
Response writes(const QString &path, const QStringList &texts)
{
    QJsonArray calls;
    for (const QString &text : texts) {
        calls.append(QJsonObject {{QStringLiteral("function"),
            QJsonObject {{QStringLiteral("name"), QStringLiteral("file_write")},
                {QStringLiteral("arguments"),
                    QJsonObject {{QStringLiteral("file_path"), path}, {QStringLiteral("content"), text}}}}}});
    }
    return ollamaToolCalls(calls);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *node = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return node ? node->text(QAccessible::Name) : QString();
}

QString accessibleDescription(QQuickItem *item)
{
    QAccessibleInterface *node = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return node ? node->text(QAccessible::Description) : QString();
}

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

// A chat window over a local model on 127.0.0.1, with a clock of the test's for the approvals.
struct ApprovingWindow {
    TestEnvironment env;
    LoopbackHttpServer server;
    QList<Response> replies;
    ViewFixture view;
    ChatWindowObjects *objects = nullptr;
    std::chrono::milliseconds now {100000};

    bool open()
    {
        ViewFixture::usePalette(false);
        server.route("/api/chat", [this](const LoopbackHttpServer::Request &) {
            return replies.isEmpty() ? Response::json(500, "{\"error\":\"nothing scripted\"}") : replies.takeFirst();
        });
        UserSettings &settings = UserSettings::instance();
        settings.setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        settings.setValue(SettingsKeys::selectedModel, QStringLiteral("llama3.2"));
        settings.setValue(SettingsKeys::ollamaURL, server.baseUrl());
        QObject *root = view.load(kChatWindowView);
        objects = root ? root->property("objects").value<ChatWindowObjects *>() : nullptr;
        if (!objects || !waitUntil([&] { return field() && field()->hasActiveFocus(); }))
            return false;
        vm().arming()->setClock([this] { return now; });
        // What a screen reader is told of a run's outcome, and where the keys were then.
        QQuickItem *notice = item(QStringLiteral("outcomeNotice"));
        if (!notice)
            return false;
        heard = QObject::connect(notice, &QQuickItem::visibleChanged, notice, [this, notice] {
            if (notice->isVisible())
                said << accessibleName(notice) + (field()->hasActiveFocus() ? QString() : QStringLiteral(" (keys away)"));
        });
        return true;
    }
    ~ApprovingWindow() { QObject::disconnect(heard); }
    QStringList said;
    QMetaObject::Connection heard;
    ChatViewModel &vm() { return *objects->viewModel(); }
    QQuickItem *field() { return view.find(QStringLiteral("messageField")); }
    QQuickItem *item(const QString &name) { return view.find(name); }
    void send(const QString &text)
    {
        field()->forceActiveFocus();
        view.typeText(view.window(), text);
        QTest::keyClick(view.window(), Qt::Key_Return);
    }
    // Asks for `plan` to be written once and waits for the call's card, which it gives.
    QQuickItem *askToWrite(const QString &plan)
    {
        replies.append(writes(plan, {QStringLiteral("first draft")}));
        replies.append(answer(QStringLiteral("Saved.")));
        send(QStringLiteral("Write the plan"));
        return waitUntil([&] { return vm().runs()->hasPendingConfirmation(); })
            ? item(QStringLiteral("toolApprovalCard"))
            : nullptr;
    }
    void space() { QTest::keyClick(view.window(), Qt::Key_Space); }
    QQuickItem *focused() { return view.window()->activeFocusItem(); }
    QList<QQuickItem *> toolRows()
    {
        QList<QQuickItem *> rows;
        collect(view.window()->contentItem(), QStringLiteral("toolRow"), rows);
        return rows;
    }
    // The transcript row (the accessible list item) that draws a tool row.
    static QQuickItem *rowOf(QQuickItem *toolRow) { return toolRow->parentItem()->parentItem(); }
};

} // namespace

class TestChatApprovals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Delay::setScale(1.0); }

    // Two writes of one file in a row. Space on Allow of the first, and a second Space a
    // moment later: the first write is done, the second call still waits, with the keyboard on
    // its card. Allow takes nothing, from the keys, the mouse or the view model, until the
    // call has been shown long enough. Denied, the second write's row says it was not saved.
    void aSecondCallIsNeverApprovedUnseen()
    {
        ApprovingWindow w;
        QVERIFY(w.open());
        const QString plan = w.env.home() + QStringLiteral("/plan.txt");
        w.replies.append(writes(plan, {QStringLiteral("first draft"), QStringLiteral("second draft")}));
        w.replies.append(answer(QStringLiteral("The second draft was not saved.")));
        w.send(QStringLiteral("Write the plan twice"));

        QVERIFY(waitUntil([&] { return w.vm().runs()->hasPendingConfirmation(); }));
        const QString firstCall = w.vm().runs()->pendingToolUseId();
        // Each waiting call has a card of its own, made when it comes: its Allow is looked up.
        const auto allow = [&w] { return w.item(QStringLiteral("allowButton")); };
        QVERIFY(allow() && allow()->isVisible());
        // A click and the view model's approve() in the first moment do nothing.
        w.view.click(allow());
        w.vm().approve();
        QVERIFY(!waitUntil([&] { return !w.vm().runs()->hasPendingConfirmation(); }, 200));
        QCOMPARE(fileBytes(plan), QByteArray("<missing>"));
        QVERIFY(!w.vm().arming()->isArmed());
        QVERIFY(!allow()->isEnabled());
        w.view.grab(QStringLiteral("approvals-1-unarmed"));

        // Read, then Tab to Allow and Space.
        w.now += std::chrono::milliseconds(800);
        QVERIFY(waitUntil([&] { return allow() && allow()->isEnabled(); }));
        allow()->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(allow()->hasActiveFocus());
        w.view.grab(QStringLiteral("approvals-2-armed"));
        w.space();
        QVERIFY(waitUntil(
            [&] { return w.vm().runs()->hasPendingConfirmation() && w.vm().runs()->pendingToolUseId() != firstCall; }));
        QCOMPARE(fileBytes(plan), QByteArray("first draft"));

        // The same key again 250 ms later lands on the second card, which is not armed.
        w.now += std::chrono::milliseconds(250);
        w.space();
        // It approves nothing: the second call still waits and the file holds the first write.
        QVERIFY(!waitUntil([&] { return !w.vm().runs()->hasPendingConfirmation(); }, 300));
        QCOMPARE(fileBytes(plan), QByteArray("first draft"));
        QVERIFY(!allow()->hasActiveFocus());
        QVERIFY(waitUntil([&] { return w.focused() == w.item(QStringLiteral("toolApprovalCard")); }));
        w.space();
        w.view.click(allow());
        QVERIFY(!waitUntil([&] { return !w.vm().runs()->hasPendingConfirmation(); }, 300));
        QCOMPARE(fileBytes(plan), QByteArray("first draft"));
        QCOMPARE(accessibleName(w.focused()), QStringLiteral("Permission needed: Write to: ") + plan);
        w.view.grab(QStringLiteral("approvals-3-second-call-waits"));

        // Armed again, Space on the card still does nothing; Deny refuses the write.
        w.now += std::chrono::milliseconds(800);
        QVERIFY(waitUntil([&] { return allow() && allow()->isEnabled(); }));
        w.space();
        QVERIFY(w.vm().runs()->hasPendingConfirmation());
        QVERIFY(w.view.click(QStringLiteral("denyButton")));
        QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
        QCOMPARE(fileBytes(plan), QByteArray("first draft"));

        // The rows say what happened, in words and to a screen reader.
        QList<QQuickItem *> rows;
        QVERIFY(waitUntil([&] { return (rows = w.toolRows()).size() == 2; }));
        QCOMPARE(accessibleName(ApprovingWindow::rowOf(rows.at(0))), QStringLiteral("Saved plan.txt"));
        QCOMPARE(accessibleName(ApprovingWindow::rowOf(rows.at(1))), QStringLiteral("Not saved: plan.txt"));
        QCOMPARE(accessibleDescription(ApprovingWindow::rowOf(rows.at(1))), QStringLiteral("Error: Denied by user"));
        QCOMPARE(w.view.text(QStringLiteral("toolPhrase"), rows.at(1)), QStringLiteral("Not saved: plan.txt"));
        w.view.grab(QStringLiteral("approvals-4-denied-row"));
        QVERIFY2(w.view.noWarnings(), qPrintable(w.view.warnings().join(u'\n')));
    }

    // A call that comes within the window's first moment keeps the keys on its card: the field's
    // taking of the keys shortly after the window shows never takes them from it.
    void aCardThatComesFirstKeepsTheKeys()
    {
        Delay::setScale(20.0); // that first moment lasts 3 s rather than 150 ms
        ApprovingWindow w;
        QVERIFY(w.open());
        const QString plan = w.env.home() + QStringLiteral("/plan.txt");
        QQuickItem *card = w.askToWrite(plan);
        QVERIFY(card);
        QVERIFY(waitUntil([&] { return w.focused() == card; }));
        QVERIFY2(!waitUntil([&] { return w.focused() != card; }, 4000), "the field took the keys from the card");
    }

    // While a call waits, typing never answers it: a click in the message field (read-only
    // then) takes the keys from Allow, and a sentence typed on Allow itself takes them to the
    // card at its first letter. Return on Allow, once armed, approves once, even held down.
    void typingNeverApproves()
    {
        ApprovingWindow w;
        QVERIFY(w.open());
        const QString plan = w.env.home() + QStringLiteral("/plan.txt");
        QQuickItem *card = w.askToWrite(plan);
        QVERIFY(card);
        QQuickItem *allow = w.item(QStringLiteral("allowButton"));
        // The card takes the keys, named by what the call does.
        QVERIFY(waitUntil([&] { return w.focused() == card; }));
        QCOMPARE(accessibleName(card), QStringLiteral("Permission needed: Write to: ") + plan);
        w.now += std::chrono::milliseconds(800);
        QVERIFY(waitUntil([&] { return allow->isEnabled(); }));
        const auto stillWaits = [&] {
            return !waitUntil([&] { return !w.vm().runs()->hasPendingConfirmation(); }, 300)
                && fileBytes(plan) == QByteArray("<missing>");
        };

        allow->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(w.view.click(w.field()));
        QVERIFY(w.field()->hasActiveFocus());
        w.view.typeText(w.view.window(), QStringLiteral("now tell me a joke"));
        QTest::keyClick(w.view.window(), Qt::Key_Return);
        QVERIFY(stillWaits());
        QCOMPARE(w.field()->property("text").toString(), QString());

        allow->forceActiveFocus(Qt::TabFocusReason);
        w.view.typeText(w.view.window(), QStringLiteral("now tell me a joke"));
        QVERIFY(stillWaits());
        QCOMPARE(w.focused(), card);
        w.view.grab(QStringLiteral("approvals-typed-while-waiting"));

        // Tab from the card to what will be written, Deny and Allow, then Return, held so that
        // it repeats.
        QTest::keyClick(w.view.window(), Qt::Key_Tab);
        QCOMPARE(w.focused(), w.item(QStringLiteral("toolInputText")));
        QTest::keyClick(w.view.window(), Qt::Key_Tab);
        QCOMPARE(w.focused(), w.item(QStringLiteral("denyButton")));
        QTest::keyClick(w.view.window(), Qt::Key_Tab);
        QCOMPARE(w.focused(), allow);
        QTest::keyPress(w.view.window(), Qt::Key_Return);
        for (int i = 0; i < 3; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
            QCoreApplication::sendEvent(w.view.window(), &repeat);
        }
        QTest::keyRelease(w.view.window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
        QCOMPARE(fileBytes(plan), QByteArray("first draft"));
        QList<QQuickItem *> rows;
        QVERIFY(waitUntil([&] { return (rows = w.toolRows()).size() == 1; }));
        QCOMPARE(accessibleName(ApprovingWindow::rowOf(rows.at(0))), QStringLiteral("Saved plan.txt"));
        QVERIFY(w.replies.isEmpty()); // the model was asked twice: the call, then its one result
        QVERIFY(w.vm().errorMessageShown().isEmpty());
        QVERIFY2(w.view.noWarnings(), qPrintable(w.view.warnings().join(u'\n')));
    }

    // A write that fails (its folder is a file) reads as not saved, with the reason beneath.
    void aFailedWriteSaysSo()
    {
        ApprovingWindow w;
        QVERIFY(w.open());
        QFile blocker(w.env.home() + QStringLiteral("/notes"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, 2); // no approval asked
        w.replies.append(writes(w.env.home() + QStringLiteral("/notes/plan.txt"), {QStringLiteral("x")}));
        w.replies.append(answer(QStringLiteral("It failed.")));
        w.send(QStringLiteral("Write the plan"));
        QVERIFY(waitUntil([&] { return !w.vm().runs()->hasActiveRun(); }));
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, 1);
        QList<QQuickItem *> rows;
        QVERIFY(waitUntil([&] { return (rows = w.toolRows()).size() == 1; }));
        QCOMPARE(accessibleName(ApprovingWindow::rowOf(rows.at(0))), QStringLiteral("Not saved: plan.txt"));
        QVERIFY2(w.view.text(QStringLiteral("toolDetail"), rows.at(0)).startsWith(QStringLiteral("Error: ")),
            qPrintable(w.view.text(QStringLiteral("toolDetail"), rows.at(0))));
        QVERIFY(!accessibleDescription(ApprovingWindow::rowOf(rows.at(0))).isEmpty());
        // A screen reader is told of it, and of the run's end.
        QVERIFY2(waitUntil([&] { return w.said.join(u'|').contains(QLatin1String("reply to continue")); }),
            qPrintable(w.said.join(u'|')));
        QVERIFY2(w.said.join(u'|').startsWith(QLatin1String("Not saved: plan.txt. Error: ")), qPrintable(w.said.join(u'|')));
        w.view.grab(QStringLiteral("approvals-5-failed-row"));
        QVERIFY2(w.view.noWarnings(), qPrintable(w.view.warnings().join(u'\n')));
    }

    // Nothing listens at the local server's address: the banner names the server, the
    // address tried and where to change it.
    void aServerThatIsNotThereIsNamed()
    {
        ApprovingWindow w;
        QVERIFY(w.open());
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        UserSettings::instance().setValue(SettingsKeys::ollamaURL, address);
        Delay::setScale(0.01); // the agent's retries of a refused connection
        w.send(QStringLiteral("Hello?"));
        QVERIFY(waitUntil([&] { return !w.vm().errorMessageShown().isEmpty(); }, 30000));
        QCOMPARE(w.vm().errorMessageShown(),
            QStringLiteral("Could not connect to the server. Ollama (Local) did not answer at ") + address
                + QStringLiteral(": make sure it is running there, or change its address in Settings \u203A Model."));
        QVERIFY(waitUntil([&] { return !w.said.isEmpty(); }));
        QCOMPARE(w.said, QStringList {w.vm().errorMessageShown()});
        w.view.grab(QStringLiteral("approvals-6-no-server"));
    }
};

QTEST_MAIN(TestChatApprovals)
#include "tst_ChatApprovals.moc"
