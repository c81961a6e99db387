/*
 * Draws chat rows in a real list view and checks what each kind of message shows and what copying
 * it puts on the clipboard. ShownRows fills the model, loads the QML around it and then reaches
 * into single rows by index and object name. Tests change a row through the model while it is on
 * screen and poll until the delegate has followed. The clipboard is shared by the whole process,
 * so tests put a marker text on it before a copy to tell a fresh result from a stale one.
 */
#include "app/ChatRowModel.h"
#include "app/TextCopier.h"
#include "core/Delay.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlProperty>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The rows as a chat list would draw them: a real row model behind a list of rows.
const QByteArray kHost = R"QML(
import QtQuick
import Kestrune
Rectangle {
    required property QtObject rows
    width: 560
    height: Math.max(40, list.contentHeight + 24)
    color: Theme.background
    ListView {
        id: list
        objectName: "rowList"
        x: 12; y: 12
        width: 536
        height: contentHeight
        spacing: 16
        interactive: false
        model: parent.rows
        delegate: ChatMessageRow { width: 536 }
    }
}
)QML";

// Builds a message with just its role and kind set; the other fields keep their defaults.
DisplayMessage row(MessageRole role, DisplayMessageKind kind)
{
    DisplayMessage message;
    message.role = role;
    message.kind = std::move(kind);
    return message;
}

// Member order matters: the view is destroyed first, while the model its QML points to is still
// alive, and the environment outlives both.
struct ShownRows {
    TestEnvironment env;
    ChatRowModel rows;
    ViewFixture view;

    explicit ShownRows(QList<DisplayMessage> list)
    {
        // The model is filled before the QML loads, so the list starts out with its full set of
        // rows.
        rows.setRows(std::move(list));
        // The QML root declares `rows` as a required property, so it has to be handed over at
        // creation. It is passed as a plain pointer, and the model stays owned by this struct.
        view.loadInline(kHost, {{QStringLiteral("rows"), QVariant::fromValue<QObject *>(&rows)}});
    }
    QQuickItem *at(int index)
    {
        QQuickItem *item = nullptr;
        // itemAtIndex gives null for a row that has no delegate, so tests check the last index
        // they use before reaching into rows. The host makes the list as high as its content,
        // which keeps the rows within the viewport.
        QMetaObject::invokeMethod(view.findObject(QStringLiteral("rowList")), "itemAtIndex",
            Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
        return item;
    }
    // Object names repeat from row to row, so the search starts at the row's own item and not at
    // the window.
    QQuickItem *in(int index, const QString &name) { return view.find(name, at(index)); }
    QPoint centre(QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // Opens the row's context menu and picks an item of it.
    bool pick(int index, const QString &itemName, int timeoutMs = 5000)
    {
        QTest::mouseClick(view.window(), Qt::RightButton, {}, centre(at(index)));
        QQuickItem *item = nullptr;
        // The menu opens with some delay, and an item may exist before it is laid out, so a
        // visible item with a real height is awaited. The lambda leaves its last find in `item`,
        // which is the one clicked below. On a timeout nothing is picked and the result is false.
        if (!waitUntil(
                [&] { return (item = view.find(itemName, at(index))) && item->isVisible() && item->height() > 0; },
                timeoutMs))
            return false;
        return view.click(item);
    }
};

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}
QStringList clipboardFormats()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // The clipboard may have no data object at all, which counts as no formats.
    return data ? data->formats() : QStringList();
}

} // namespace

class TestChatMessageRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    // A failing check returns from the test at once, so the normal delay scale is restored here,
    // where it happens on failure too.
    void cleanup() { Delay::setScale(1.0); }

    void everyKind_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void everyKind()
    {
        QFETCH(bool, dark);
        ViewFixture::usePalette(dark);
        // Gives the dark run's pictures names of their own, such as rows-running-dark beside
        // rows-running.
        const QString scheme = dark ? QStringLiteral("-dark") : QString();
        // The checks below address these rows by position, 0 to 7, so a new kind belongs at the
        // end or the indices have to move with it.
        ShownRows s({
            row(MessageRole::User, DisplayMessageKind::makeText(QStringLiteral("Tidy **my** `_downloads_` folder"))),
            row(MessageRole::Assistant,
                DisplayMessageKind::makeText(
                    QStringLiteral("Sure. I'll **sort** it:\n\n- images\n- `snake_case` docs"))),
            row(MessageRole::System, DisplayMessageKind::makeText(QStringLiteral("A system note."))),
            row(MessageRole::Assistant,
                DisplayMessageKind::toolCall(QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"))),
            row(MessageRole::Tool,
                DisplayMessageKind::toolResult(QStringLiteral("tool"), QStringLiteral("a.txt\nb.txt"), false)),
            row(MessageRole::Assistant,
                DisplayMessageKind::toolActivity(
                    QStringLiteral("file_read"), QStringLiteral("{\"path\":\"/tmp/a.txt\"}"))),
            row(MessageRole::Assistant, DisplayMessageKind::plan(QStringLiteral("1. Look\n2. Sort\n3. Report"))),
            row(MessageRole::Assistant,
                DisplayMessageKind::reflection(
                    QStringLiteral("The folder holds mostly images; sorting by type first will "
                                   "be quickest, then by date, then by size, and the rest can "
                                   "wait for the user to say what matters most to them here. After that the "
                                   "duplicates go, and last the empty folders, which nobody needs "
                                   "at all, as the user said twice already."))),
        });
        QVERIFY(s.view.noWarnings());
        QVERIFY(s.at(7));

        // The user's Markdown shows as typed.
        QCOMPARE(s.view.text(QStringLiteral("userText"), s.at(0)), QStringLiteral("Tidy **my** `_downloads_` folder"));
        // A system text is drawn like an answer.
        QVERIFY(s.in(2, QStringLiteral("assistantText")));
        // The lookup gives null here because the row has no such item, unlike the checks further
        // down, where the item exists but is hidden.
        QVERIFY(!s.in(2, QStringLiteral("userBubble")));

        // A tool call always counts as done and never has a detail; a stored result shows "Tool".
        QCOMPARE(s.in(3, QStringLiteral("toolStatus"))->property("name").toString(),
            QStringLiteral("checkmark.circle.fill"));
        QVERIFY(!s.in(3, QStringLiteral("toolDetail"))->isVisible());
        QCOMPARE(s.view.text(QStringLiteral("toolPhrase"), s.at(4)), QStringLiteral("Tool"));
        // The stored result has two lines, a.txt and b.txt, and the detail shows just the first.
        QCOMPARE(s.view.text(QStringLiteral("toolDetail"), s.at(4)), QStringLiteral("a.txt"));

        // A running tool: orange symbol, "…", spinner; done with an error: red, no "…", a cross.
        QVERIFY(s.view.text(QStringLiteral("toolPhrase"), s.at(5)).endsWith(u'…'));
        QVERIFY(s.in(5, QStringLiteral("toolSpinner"))->isVisible());
        QVERIFY(!s.in(5, QStringLiteral("toolStatus"))->isVisible());
        const QColor running = s.in(5, QStringLiteral("toolSymbol"))->property("color").value<QColor>();
        // Orange is judged by much red and little blue, not by an exact value, so the same check
        // fits both palettes.
        QVERIFY2(running.red() > 200 && running.blue() < 60, qPrintable(running.name()));
        s.view.grab(QStringLiteral("rows-running") + scheme);

        // Replaces the kind of a row already on screen. The two flags say that the tool failed and
        // that it is done.
        s.rows.setKind(5,
            DisplayMessageKind::toolActivity(QStringLiteral("file_read"), QStringLiteral("{\"path\":\"/tmp/a.txt\"}"),
                QStringLiteral("No such file"), true, true));
        // The row is looked up again on each try, so the check holds even if the model change
        // makes the list build a new delegate.
        QTRY_VERIFY(s.in(5, QStringLiteral("toolStatus"))->isVisible());
        QTRY_COMPARE(s.in(5, QStringLiteral("toolStatus"))->scale(), 1.0); // the cross grows in
        QVERIFY(!s.view.text(QStringLiteral("toolPhrase"), s.at(5)).endsWith(u'…'));
        QVERIFY(!s.in(5, QStringLiteral("toolSpinner"))->isVisible());
        QCOMPARE(
            s.in(5, QStringLiteral("toolStatus"))->property("name").toString(), QStringLiteral("xmark.circle.fill"));
        const QColor failed = s.in(5, QStringLiteral("toolSymbol"))->property("color").value<QColor>();
        QVERIFY2(failed.red() > 180 && failed.green() < 80, qPrintable(failed.name()));

        // A plan is folded until the user opens it; a reflection is cut at two lines.
        QVERIFY(!s.in(6, QStringLiteral("planText"))->isVisible());
        const QQuickItem *reflection = s.in(7, QStringLiteral("reflectionText"));
        // Two lines alone could also be a text that just fits; only together with the truncated
        // flag do they show that the rest was cut off.
        QCOMPARE(reflection->property("lineCount").toInt(), 2);
        QVERIFY(reflection->property("truncated").toBool());
        s.view.grab(QStringLiteral("rows-plan-collapsed") + scheme);
        QVERIFY(s.view.click(s.in(6, QStringLiteral("planToggle"))));
        QTRY_VERIFY(s.in(6, QStringLiteral("planText"))->isVisible());
        QCOMPARE(s.view.text(QStringLiteral("planText"), s.at(6)), QStringLiteral("1. Look\n2. Sort\n3. Report"));
        s.view.grab(QStringLiteral("rows-done") + scheme);
        QVERIFY(s.view.noWarnings());
    }

    void copying()
    {
        // Shortens the app's delays to a twentieth, so the copy mark goes back to the normal icon
        // soon enough to wait for.
        Delay::setScale(0.05);
        const QString answer
            = QStringLiteral("Run `my_tool --dry_run` on **snake_case** names:\n\n```sh\nls -la ~/my_dir\n```");
        ShownRows s({
            row(MessageRole::Assistant, DisplayMessageKind::makeText(answer)),
            row(MessageRole::User, DisplayMessageKind::makeText(QStringLiteral("Use **bold** here"))),
            row(MessageRole::Assistant,
                DisplayMessageKind::toolActivity(
                    QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"))),
        });
        QVERIFY(s.at(2));
        // This copier is made outside the QML engine, so the test owns it and deletes it.
        auto *copier = TextCopier::create(nullptr, nullptr);
        const QString plain = copier->plainText(answer);
        delete copier;
        // The expected text comes from the app's own conversion, so this checks it separately:
        // underscores, dashes and the code block's content must survive the removal of the
        // Markdown.
        QVERIFY(plain.contains(QLatin1String("my_tool --dry_run")) && plain.contains(QLatin1String("ls -la ~/my_dir")));

        // The hover button appears over an answer and copies its plain text.
        QQuickItem *button = s.in(0, QStringLiteral("copyButton"));
        QVERIFY(!button->isVisible());
        QTest::mouseMove(s.view.window(), s.centre(s.at(0)));
        // Waits for the fade-in to finish, so the click lands on a fully shown button.
        QTRY_VERIFY(button->isVisible() && button->opacity() == 1.0);
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        QVERIFY(s.view.click(button));
        QCOMPARE(clipboardText(), plain);
        // Plain text must be the only format offered; with a rich one beside it, a paste could
        // pick up formatting.
        QCOMPARE(clipboardFormats(), QStringList {QStringLiteral("text/plain")});
        QQuickItem *icon = s.in(0, QStringLiteral("copyIcon"));
        // The mark is read right after the click, before its timer can run out; the next line then
        // waits for the normal icon to return.
        QCOMPARE(icon->property("name").toString(), QStringLiteral("checkmark"));
        QTRY_COMPARE(icon->property("name").toString(), QStringLiteral("doc.on.doc"));

        // "Copy Message" puts the same text; "Copy as Markdown" the raw text.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        QVERIFY(s.pick(0, QStringLiteral("copyMessageItem")));
        QTRY_COMPARE(clipboardText(), plain);
        QVERIFY(s.pick(1, QStringLiteral("copyMarkdownItem")));
        QTRY_COMPARE(clipboardText(), QStringLiteral("Use **bold** here"));
        // A user's message is drawn as typed, yet this copy strips its Markdown, so the asterisks
        // around "bold" are gone.
        QVERIFY(s.pick(1, QStringLiteral("copyMessageItem")));
        QTRY_COMPARE(clipboardText(), QStringLiteral("Use bold here"));
        QCOMPARE(clipboardFormats(), QStringList {QStringLiteral("text/plain")});

        // "Copy Result" only once the tool has a result, which it copies unchanged.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        // This pick is expected to run into its timeout, so it gets 300 ms in place of the usual 5
        // seconds.
        QVERIFY(!s.pick(2, QStringLiteral("copyResultItem"), 300));
        QCOMPARE(clipboardText(), QStringLiteral("old"));
        const QString result = QStringLiteral("total 8\n-rw-r--r-- 1 me me 0 a_b.txt");
        // The same row gets a result while it is shown, this time without an error, and its menu
        // must now offer the item that was absent before.
        s.rows.setKind(2,
            DisplayMessageKind::toolActivity(
                QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"), result, false, true));
        QVERIFY(s.pick(2, QStringLiteral("copyResultItem")));
        QTRY_COMPARE(clipboardText(), result);
        QVERIFY(s.view.noWarnings());
    }

    // The copy mark stays for the full time after the latest of two presses: past the first's
    // time, within the second's. A machine too slow to keep to those times cannot judge it, and
    // says so rather than passing.
    void theCopyMarkLastsFromTheLatestPress()
    {
        Delay::setScale(0.05);
        ShownRows s({row(MessageRole::Assistant, DisplayMessageKind::makeText(QStringLiteral("Copy **me**")))});
        QVERIFY(s.at(0));
        QQuickItem *button = s.in(0, QStringLiteral("copyButton"));
        QTest::mouseMove(s.view.window(), s.centre(s.at(0)));
        QTRY_VERIFY(button->isVisible() && button->opacity() == 1.0);
        QQuickItem *icon = s.in(0, QStringLiteral("copyIcon"));
        QObject *timer = s.view.findObject(QStringLiteral("copiedTimer"), s.at(0));
        QVERIFY(timer);
        // The interval is read from the timer itself, after scaling, so the waits below follow it.
        // With 100 ms, the second press comes at 50 ms and the look at about 125 ms after the
        // first press and 75 ms after the second.
        const int interval = timer->property("interval").toInt();

        QVERIFY(s.view.click(button));
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        QTest::qWait(interval / 2);
        QVERIFY(s.view.click(button));
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        QTest::qWait(interval * 3 / 4);
        // The icon is read between the two clocks on purpose: at that moment at least `afterFirst`
        // has passed since the first press, and no more than `afterSecond` on the clock of the
        // second. Reading both clocks on the same side would leave a gap in which the timer could
        // fire unnoticed.
        const qint64 afterFirst = sinceFirst.elapsed();
        const QString mark = icon->property("name").toString();
        const qint64 afterSecond = sinceSecond.elapsed();
        // With 100 ms, a look at 95 ms after the first press proves nothing, as the mark would
        // still be there without a restart, and one at 110 ms after the second may rightly find it
        // gone.
        if (afterFirst <= interval || afterSecond >= interval)
            QSKIP(qPrintable(QStringLiteral("the machine did not keep to the copy mark's %1 ms (looked %2 ms after the "
                                            "first press, %3 ms after the second): nothing to judge")
                                 .arg(interval)
                                 .arg(afterFirst)
                                 .arg(afterSecond)));
        // Had the second press not restarted the timer, the mark would have ended with the first
        // press's time and the normal icon would be back.
        QCOMPARE(mark, QStringLiteral("checkmark"));
        QTRY_COMPARE(icon->property("name").toString(), QStringLiteral("doc.on.doc"));
        QVERIFY(s.view.noWarnings());
    }

    // A long message of the user's shows only its start, but both copies take all of it.
    void copyingALongMessageTakesAllOfIt()
    {
        QString text;
        // Each line is 27 characters long and carries its own offset, 00000, 00027 and so on, so
        // no two are alike. The loop stops after 556 lines, at 15012 characters.
        while (text.size() < 15000)
            text += QStringLiteral("line %1 of a long paste\n").arg(text.size(), 5, 10, QLatin1Char('0'));
        text += QStringLiteral("the end");
        ShownRows s({row(MessageRole::User, DisplayMessageKind::makeText(text))});
        QVERIFY(s.at(0));
        // The item holds a shortened text, not a clipped view of the whole, so a copy taken from
        // what is shown would lose the end.
        QVERIFY(s.in(0, QStringLiteral("userText"))->property("text").toString().size() < text.size());
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        QVERIFY(s.pick(0, QStringLiteral("copyMessageItem")));
        QTRY_VERIFY(clipboardText() != QStringLiteral("old"));
        // The text has no Markdown in it, so the plain copy must be as long as the original;
        // length and ending together show that nothing was cut.
        QCOMPARE(clipboardText().size(), text.size());
        QVERIFY(clipboardText().endsWith(QStringLiteral("the end")));
        QVERIFY(s.pick(0, QStringLiteral("copyMarkdownItem")));
        // The raw copy has to match character for character.
        QTRY_COMPARE(clipboardText(), text);
        QVERIFY(s.view.noWarnings());
    }
};

// These tests need windows, mouse events and a clipboard, so they run under a GUI application.
QTEST_MAIN(TestChatMessageRow)
#include "tst_ChatMessageRow.moc"
