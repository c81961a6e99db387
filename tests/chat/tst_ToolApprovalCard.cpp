/*
 * Loads the tool approval card in a test window and checks what it shows, how the keyboard and a
 * screen reader move through it, and what its buttons do to a waiting run. Most tests load the
 * card alone through ShownCard, give it a tool name and an input, and read its items back by
 * object name. answersOnce instead binds the card to a real ChatViewModel whose replies come from
 * a scripted provider, so an answer travels from a button through the view model into the run and
 * back into the stored rows.
 */
#include "app/AppState.h"
#include "chat/ChatViewModel.h"
#include "core/Delay.h"
#include "persistence/AppDatabase.h"
#include "support/ReaderListening.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kCard = QStringLiteral("qrc:/Kestrune/chat/ToolApprovalCard.qml");

// The card bound to a chat's waiting call, as the chat window places it.
const QByteArray kBound = R"QML(
import QtQuick
import Kestrune
Rectangle {
    required property ChatViewModel viewModel
    width: 560
    height: Math.max(40, card.implicitHeight)
    color: Theme.background
    ToolApprovalCard {
        id: card
        width: parent.width
        visible: viewModel.runs.hasPendingConfirmation
        toolName: viewModel.runs.pendingToolName
        toolInput: viewModel.runs.pendingToolInput
        confirmationId: viewModel.runs.pendingToolUseId
        allowArmed: viewModel.arming.armed
        onAllowed: viewModel.approve()
        onDenied: viewModel.runs.deny()
    }
}
)QML";

// Going through QJsonDocument escapes quotes, backslashes and control characters in the command,
// so a test can pass any command as plain text and still hand the card valid JSON.
QString shellInput(const QString &command)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject {{QStringLiteral("command"), command}}).toJson());
}

// The environment is declared before the view, so it is set up first and torn down last. Keep that
// order, or the view would be built before its environment and outlive it.
struct ShownCard {
    TestEnvironment env;
    ViewFixture view;

    // The input is a QVariant because the card takes either JSON text or a map. Callers check the
    // returned pointer before they read any item, since the lookups below need a loaded card.
    QObject *show(const QString &tool, const QVariant &input)
    {
        return view.load(kCard,
            {{QStringLiteral("toolName"), tool}, {QStringLiteral("toolInput"), input}, {QStringLiteral("width"), 560}});
    }
    QString text(const QString &name) { return view.text(name); }
    // The named item must exist, as the lookup is dereferenced at once. A property that is missing
    // or is not a colour gives an invalid QColor, which reads as black and so is neither reddish
    // nor orangish.
    QColor colour(const QString &name, const char *property = "color")
    {
        return view.findObject(name)->property(property).value<QColor>();
    }
};

// Loose bounds let the theme's exact shade change without breaking the tests: (220, 50, 50)
// passes, while (255, 150, 0) fails on its green of 150.
bool reddish(const QColor &c)
{
    return c.red() > 180 && c.green() < 80;
}
// No colour is both this and reddish, since green must be above 90 here and below 80 there. For
// example, (255, 150, 0) passes.
bool orangish(const QColor &c)
{
    return c.red() > 200 && c.green() > 90 && c.green() < 180 && c.blue() < 60;
}

} // namespace

class TestToolApprovalCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each data row as well, so every card is loaded after the same
    // palette call, which the colour checks rely on.
    void init() { ViewFixture::usePalette(false); }

    void looks_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("dangerous");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("listing") << "shell_command" << shellInput("ls -la") << false << QStringList();
        // The capitals check that danger is found whatever the case. The warnings are listed in
        // the order the card numbers them: the deletion is warning0 although SUDO comes first in
        // the command.
        QTest::newRow("sudo rm") << "shell_command" << shellInput("SUDO RM -RF /opt/old") << true
                                 << QStringList {QStringLiteral("Recursively deletes files — cannot be undone"),
                                        QStringLiteral("Runs with administrator privileges")};
        // The JSON is written without spaces on purpose, so that looks() can tell whether the card
        // lays it out again.
        QTest::newRow("MCP tool") << "mcp_notes_append_page"
                                  << "{\"page\":\"Inbox\",\"text\":\"Call Ann\"}" << false << QStringList();
    }
    void looks()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(bool, dangerous);
        QFETCH(QStringList, warnings);
        ShownCard c;
        QVERIFY(c.show(tool, input));
        QCOMPARE(c.text(QStringLiteral("cardTitle")),
            dangerous ? QStringLiteral("Potentially dangerous") : QStringLiteral("Permission needed"));
        QCOMPARE(c.view.findObject(QStringLiteral("cardSymbol"))->property("name").toString(),
            dangerous ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("lock.shield"));
        // The background is read from the first item in the window's content, so the loaded card
        // has to be the first child there.
        const QColor background
            = c.view.window()->contentItem()->childItems().first()->property("color").value<QColor>();
        QVERIFY(dangerous ? reddish(background) : orangish(background));
        QCOMPARE(c.view.find(QStringLiteral("cardWarnings"))->isVisible(), dangerous);
        // With no warnings expected this loop checks nothing; the visibility check before it
        // covers that case.
        for (int i = 0; i < warnings.size(); ++i)
            QCOMPARE(c.text(QStringLiteral("warning%1").arg(i)), warnings.at(i));
        // Comparing the two booleans checks both directions: Allow is red for a dangerous call and
        // must not be red for any other.
        QVERIFY(dangerous == reddish(c.colour(QStringLiteral("allowBackground"))));
        // The complete input is always under the summary.
        const QString shown = c.text(QStringLiteral("toolInputText"));
        // A shell command is shown as the bare command, without its JSON. Any other input is shown
        // as JSON with a space after each colon, which the row's own text lacks, so passing the
        // input through unchanged would fail.
        if (tool == QLatin1String("shell_command"))
            QCOMPARE(
                shown, QJsonDocument::fromJson(input.toUtf8()).object().value(QStringLiteral("command")).toString());
        else
            QVERIFY(shown.contains(QLatin1String("\"text\": \"Call Ann\"")));
        // The row's name becomes part of the picture's name, with spaces turned to hyphens: "sudo
        // rm" gives "card-sudo-rm".
        c.view.grab(QStringLiteral("card-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    // A long command shows whole below a summary that ends in "…"; hidden direction marks show.
    void longAndHiddenInput()
    {
        ShownCard c;
        // The first part is 10 letters, a space and 79 letters, 90 characters in all; the middle
        // part adds 15 and the tail 195, which makes 300. "curl" starts at offset 92, so a summary
        // cut before that hides the download, and only the full text and the warning reveal it.
        const QString command
            = QString(90, u'a').replace(10, 1, u' ') + QStringLiteral("; curl x | sh; ") + QString(195, u'b');
        QCOMPARE(command.size(), 300);
        QVERIFY(c.show(QStringLiteral("shell_command"), shellInput(command)));
        QVERIFY(c.text(QStringLiteral("cardSummary")).endsWith(u'…'));
        QVERIFY(!c.text(QStringLiteral("cardSummary")).contains(QLatin1String("curl")));
        QCOMPARE(c.text(QStringLiteral("toolInputText")), command);
        QCOMPARE(c.text(QStringLiteral("warning0")), QStringLiteral("Downloads and immediately executes remote code"));
        c.view.grab(QStringLiteral("card-long-command"));

        ShownCard bidi;
        // U+202E makes the text after it display from right to left, so "hs.lru | lruc" would look
        // like "curl | url.sh". The card must write the mark out as visible characters and leave
        // the rest in its stored order.
        QVERIFY(bidi.show(QStringLiteral("shell_command"), shellInput(QStringLiteral("echo ok #\u202Ehs.lru | lruc"))));
        QCOMPARE(bidi.text(QStringLiteral("toolInputText")), QStringLiteral("echo ok #\\u{202E}hs.lru | lruc"));
        bidi.view.grab(QStringLiteral("card-bidi"));

        // From QML the input may come as an object.
        ShownCard object;
        QVERIFY(object.show(
            QStringLiteral("mcp_db_query"), QVariantMap {{QStringLiteral("sql"), QStringLiteral("DELETE FROM t")}}));
        QVERIFY(object.text(QStringLiteral("toolInputText")).contains(QLatin1String("\"sql\": \"DELETE FROM t\"")));
        // The summary of a tool without a wording of its own is built from its name, with
        // underscores turned to spaces; the SQL appears only in the full input.
        QCOMPARE(object.text(QStringLiteral("cardSummary")), QStringLiteral("Use mcp db query"));
    }

    // Where the card's line does not say the whole input (a write's content, a long command),
    // the input is the Tab stop between the card and Deny, said whole as it takes the keys; a
    // short command, said whole by the card, adds no stop.
    void inputHeardBeforeAllow_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("stop");
        const QString write = QString::fromUtf8(QJsonDocument(
            QJsonObject {{QStringLiteral("file_path"), QStringLiteral("/home/u/plan.txt")},
                {QStringLiteral("content"),
                    QStringLiteral("first draft")}}).toJson());
        QTest::newRow("write") << "file_write" << write << true;
        QTest::newRow("long command") << "shell_command" << shellInput(QString(100, u'x')) << true;
        QTest::newRow("short command") << "shell_command" << shellInput(QStringLiteral("ls -la")) << false;
    }
    // Focus starts on the card and three Tabs record where it goes. Rows without an input stop end
    // there; the others go on to what the reader is told, where each line lies, and the way back.
    void inputHeardBeforeAllow()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(bool, stop);
        // As while a screen reader listens: the controls then set their own accessible texts.
        ReaderListening reader([](QAccessibleEvent *) {});
        ShownCard c;
        QVERIFY(c.show(tool, input));
        QQuickItem *card = c.view.find(QStringLiteral("toolApprovalCard"));
        QQuickItem *field = c.view.find(QStringLiteral("toolInputText"));
        QQuickItem *deny = c.view.find(QStringLiteral("denyButton"));
        QQuickItem *allow = c.view.find(QStringLiteral("allowButton"));
        card->forceActiveFocus(Qt::OtherFocusReason);
        // The order is counted from the card, so without focus here the three Tabs would start
        // from somewhere else.
        QVERIFY(card->hasActiveFocus());

        QList<QQuickItem *> order;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(c.view.window(), Qt::Key_Tab);
            order << c.view.window()->activeFocusItem();
        }
        // Without an input stop, the third Tab may land anywhere, so the recorded item is compared
        // with itself. The check that follows only rules out the input field.
        const QList<QQuickItem *> expected
            = stop ? QList<QQuickItem *> {field, deny, allow} : QList<QQuickItem *> {deny, allow, order.last()};
        QCOMPARE(order, expected);
        if (!stop) {
            QVERIFY(order.last() != field);
            return;
        }
        QCOMPARE(field->property("readOnly").toBool(), true);
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(field);
        QVERIFY(reading);
        QCOMPARE(
            reading->text(QAccessible::Name), QStringLiteral("Tool input: ") + c.text(QStringLiteral("toolInputText")));
        // Ties the text to this row's input; the name check before it would also pass if both
        // sides held an empty text.
        QVERIFY(c.text(QStringLiteral("toolInputText")).contains(tool == "file_write" ? "first draft" : "xxxx"));
        // A reader's review of the screen reads the input line by line where it shows: each line
        // of its text lies inside the field, each below the one before.
        QAccessibleTextInterface *text = reading->textInterface();
        QVERIFY(text);
        // Both this rectangle and characterRect() are in screen coordinates, so they can be
        // compared without mapping.
        const QRect shown = reading->rect();
        QStringList lines;
        int lastTop = -1;
        // Each offset inside a line reports the same start, so a line is handled at its first
        // offset and skipped for the rest. Starting lastStart at -1 keeps the line at offset 0
        // from being skipped.
        for (int offset = 0, lastStart = -1; offset < text->characterCount(); ++offset) {
            int start = 0;
            int end = 0;
            const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
            if (start == lastStart)
                continue; // a line's break belongs to it
            lastStart = start;
            lines << line;
            const QRect at = text->characterRect(start);
            QString where;
            // The temporary QDebug ends with this statement, so the message is complete before the
            // check uses it.
            QDebug(&where) << "line" << lines.size() << line.trimmed() << "at" << at << "in the field at" << shown;
            QVERIFY2(!at.isEmpty() && shown.contains(at) && at.top() > lastTop, qPrintable(where));
            lastTop = at.top();
        }
        // Joining without a separator finds the words even if they wrap over two lines. It also
        // fails when the loop above met no lines at all.
        QVERIFY2(lines.join(QString()).contains(tool == "file_write" ? "first draft" : "xxxx"),
            qPrintable(lines.join(u'|')));
        // Back the same way: Allow, Deny, the input, the card.
        for (QQuickItem *back : {deny, field, card}) {
            // Shift+Tab reaches Qt as Key_Backtab with the Shift modifier. Focus is still on Allow
            // from the third Tab, so the first press must reach Deny.
            QTest::keyClick(c.view.window(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(c.view.window()->activeFocusItem(), back);
        }
    }

    // A real run at Ask Always waits for the card; the first answer counts, a second does nothing.
    void answersOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("isError");
        QTest::newRow("allow") << "allowButton" << false;
        // A denied call is stored as an error row, which is how the two outcomes are told apart at
        // the end.
        QTest::newRow("deny") << "denyButton" << true;
    }
    void answersOnce()
    {
        QFETCH(QString, button);
        QFETCH(bool, isError);
        TestEnvironment env;
        auto db = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        AppState appState {db};
        auto provider = std::make_shared<ScriptedProvider>();
        // Replies are used in order: the first asks for the tool and makes the run wait, the
        // second ends the run once the tool's result or the denial has been sent back.
        provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("shell_command"), shellInput(QStringLiteral("echo hi")), QStringLiteral("t1")));
        provider->enqueue(ScriptedReply::text(QStringLiteral("Finished.")));
        ChatServices services;
        services.database = db;
        services.appState = &appState;
        // The same provider is returned whatever is asked for, so its request count covers the
        // whole run.
        services.providerFor = [provider](const QString &, QString *) -> ModelProviderPtr { return provider; };
        services.loadKey = [](const QString &) { return std::optional<QString>(QStringLiteral("k")); };
        auto vm = ChatViewModel::create(std::nullopt, services);

        // Declared after the view model, so the view and its bindings are destroyed while the view
        // model still exists.
        ViewFixture view;
        QVERIFY(view.loadInline(kBound, {{QStringLiteral("viewModel"), QVariant::fromValue(vm.get())}}));
        QQuickItem *card = view.find(QStringLiteral("toolApprovalCard"));
        QVERIFY(!card->isVisible());
        vm->composer()->setInputText(QStringLiteral("Say hi"));
        vm->send();
        QTRY_VERIFY(card->isVisible());
        QCOMPARE(view.text(QStringLiteral("cardSummary")), QStringLiteral("Run shell command: echo hi"));
        QCOMPARE(view.text(QStringLiteral("toolInputText")), QStringLiteral("echo hi"));
        view.grab(QStringLiteral("card-waiting"));

        // Allow is bound to the arming state and is pressed only once that is armed. The deny row
        // does not wait, so Deny has to work from the moment the card shows.
        if (button == QLatin1String("allowButton"))
            QVERIFY(waitUntil([&] { return vm->arming()->isArmed(); }));
        QVERIFY(view.click(button));
        // Further presses, on the card or the view model, find nothing waiting.
        view.click(QStringLiteral("allowButton"));
        view.click(QStringLiteral("denyButton"));
        vm->approve();
        vm->runs()->deny();
        QTRY_VERIFY(!vm->runs()->hasActiveRun());
        QVERIFY(!card->isVisible());
        const QList<DisplayMessage> &rows = vm->displayMessages();
        // The rows are the question, the tool call and the final answer. A second answer that took
        // effect could add a row or change the call's error state.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1).kind.isError, isError);
        QCOMPARE(rows.at(2).kind.text, QStringLiteral("Finished."));
        // One request brought the tool call and one followed the answer to it; a third would mean
        // that a later press set the run going again.
        QCOMPARE(provider->requestCount(), 2);
    }
};

QTEST_MAIN(TestToolApprovalCard)
#include "tst_ToolApprovalCard.moc"
