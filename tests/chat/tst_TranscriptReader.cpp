#include "ShownTranscript.h"
#include "core/Delay.h"
#include "support/SaidOutcome.h"
#include "support/ScriptedProvider.h"
#include "text/MarkdownBlocks.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

// Reading the shown transcript by keyboard and selecting in it with the pointer.
class TestTranscriptReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    // A drag from one block of an answer into the next selects what it crossed and Ctrl+C copies
    // it as plain text, in order; Shift+click and Ctrl+A reach across blocks too, and a click
    // clears the selection.
    void selectionAcrossBlocks()
    {
        ShownTranscript t;
        const QString answer
            = QStringLiteral("## Steeping\n\nWarm the **pot** first.\n\nThen pour the water.\n\n- one cup\n- two cups");
        QVERIFY(t.showAnswer(answer));
        // Newest first: the list rows 4 to 0 are the answer's heading, paragraphs and items.
        QTRY_VERIFY(t.textAt(4) && t.textAt(0));
        QQuickWindow *window = t.view.window();
        QClipboard *clipboard = QGuiApplication::clipboard();
        auto drag = [&](QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
            QTest::mousePress(window, Qt::LeftButton, modifiers, from);
            QTest::mouseMove(window, (from + to) / 2);
            QTest::mouseMove(window, to);
            QTest::mouseRelease(window, Qt::LeftButton, modifiers, to);
        };
        auto copied = [&] {
            clipboard->clear();
            QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
            return clipboard->text();
        };

        drag(t.placeIn(3, 0), t.placeIn(2, 4));
        QTRY_COMPARE(t.textAt(3)->property("selectedText").toString(), QStringLiteral("Warm the pot first."));
        QCOMPARE(t.textAt(2)->property("selectedText").toString(), QStringLiteral("Then"));
        QCOMPARE(copied(), QStringLiteral("Warm the pot first.\nThen"));
        t.view.grab(QStringLiteral("selection-across-paragraphs"));

        // From the heading into its paragraph, then Shift+click in the list below.
        drag(t.placeIn(4, 0), t.placeIn(3, 4));
        QTRY_COMPARE(t.textAt(2)->property("selectedText").toString(), QString());
        QCOMPARE(copied(), QStringLiteral("Steeping\nWarm"));
        QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, t.placeIn(1, 3));
        QTRY_COMPARE(copied(), QStringLiteral("Steeping\nWarm the pot first.\nThen pour the water.\n• one"));
        QCOMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("one"));

        // Upwards, and Ctrl+A: the whole answer as a person reads it.
        drag(t.placeIn(0, 3), t.placeIn(2, 5));
        QCOMPARE(copied(), QStringLiteral("pour the water.\n• one cup\n• two"));
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(copied(), MarkdownBlocks::plainText(answer));

        // A click in the text clears it; a double click selects a word of one block.
        QTest::mouseClick(window, Qt::LeftButton, {}, t.placeIn(2, 2));
        QTRY_COMPARE(t.textAt(4)->property("selectedText").toString(), QString());
        QCOMPARE(t.textAt(0)->property("selectedText").toString(), QString());
        QCOMPARE(copied(), QString());
        QTest::mouseDClick(window, Qt::LeftButton, {}, t.placeIn(2, 6));
        QTRY_COMPARE(copied(), QStringLiteral("pour"));
        QVERIFY(t.view.noWarnings());
    }

    // A click, then a Shift+click in another block, selects what lies between; the copy offers
    // HTML with the links beside the plain text, and the primary selection holds that text.
    void shiftClickFromAClickAndRichCopy()
    {
        ShownTranscript t;
        QVERIFY(t.showAnswer(QStringLiteral(
            "Read [the guide](https://example.org/guide) first.\n\nThen [more](https://example.org/more).\n\n- item")));
        QTRY_VERIFY(t.textAt(2) && t.textAt(0));
        QQuickWindow *window = t.view.window();
        QClipboard *clipboard = QGuiApplication::clipboard();
        auto copy = [&] {
            clipboard->clear();
            QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        };

        QTest::mouseClick(window, Qt::LeftButton, {}, t.placeIn(2, 5));
        QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, t.placeIn(0, 2));
        const QString expected = QStringLiteral("the guide first.\nThen more.\n• it");
        QTRY_COMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("Then more."));
        copy();
        QCOMPARE(clipboard->text(), expected);
        const QString html = clipboard->mimeData()->html();
        QVERIFY2(html.contains(QStringLiteral("<a href=\"https://example.org/more\">more</a>")), qPrintable(html));
        if (clipboard->supportsSelection())
            QTRY_COMPARE(clipboard->text(QClipboard::Selection), expected);
        else
            qInfo("No primary selection on this platform: the desktop walkthrough reads it");

        // The whole answer keeps every link.
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        copy();
        QCOMPARE(clipboard->mimeData()->html().count(QStringLiteral("<a href=\"https://example.org/")), 2);
        QVERIFY(t.view.noWarnings());
    }

    // An answer is one stop on the Tab chain, entered at the answer in view nearest the side Tab
    // came from; the arrow keys go through its blocks, links and copy buttons, and the focused
    // part shows a ring.
    void answerByKeyboard()
    {
        ShownTranscript t;
        QVERIFY(
            t.showAnswersForKeys({QStringLiteral("See [the guide](https://example.org) **now**.\n\n```sh\nls -l\n```"),
                longAnswer(), QStringLiteral("Last answer.")}));
        QQuickWindow *window = t.view.window();
        t.view.find(QStringLiteral("before"))->forceActiveFocus(Qt::TabFocusReason);
        const QString longId = t.idOf(3);

        // In: the long answer's end is at the top of the view.
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_VERIFY(t.focusedBlock().startsWith(longId + u'#'));
        QQuickItem *ring = t.view.find(QStringLiteral("blockFocusRing"), t.focused());
        QVERIFY(ring && ring->isVisible());
        t.view.grab(QStringLiteral("keyboard-focus-ring"));
        // One press passes the long answer, one more leaves the transcript.
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(t.focusedBlock(), t.idOf(5) + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("after"));
        // Back: the last answer, the long one from its start, the first, then out.
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focusedBlock(), t.idOf(5) + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focusedBlock(), longId + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#0"));

        // Inside the first answer: its text, its link, the code, the code's copy button, the
        // answer's copy button; and back up.
        QStringList reached {t.focused()->objectName()};
        for (int press = 0; press < 5; ++press) {
            QTest::keyClick(window, Qt::Key_Down);
            reached.append(t.focused()->objectName());
        }
        QCOMPARE(reached,
            (QStringList {
                "answerBlock0", "inlineLink", "answerBlock1", "copyCodeButton", "endCopyButton", "endCopyButton"}));
        QAccessibleInterface *link = nullptr;
        QTest::keyClick(window, Qt::Key_Home);
        QTest::keyClick(window, Qt::Key_Down);
        link = QAccessible::queryAccessibleInterface(t.focused());
        QVERIFY(link);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), QStringLiteral("the guide"));
        QTest::keyClick(window, Qt::Key_End);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("endCopyButton"));
        QTRY_COMPARE(t.focused()->opacity(), 1.0); // shown while it has the focus
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("See the guide now.\nls -l"));
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("copyCodeButton"));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("before"));
        QVERIFY(t.view.noWarnings());
    }

    // The answer's menu is made only while it shows. The menu key on a focused block opens it at
    // the block and Escape gives the keys back; Shift+F10, Down and Return copy the answer as
    // a message; a right click opens it under the pointer, and "Copy as Markdown" copies the
    // Markdown. It is gone after each.
    void theAnswerMenuOnlyWhileShown()
    {
        ShownTranscript t;
        const QString answer
            = QStringLiteral("Steep the **leaves** for [two minutes](https://example.org/tea).\n\n- warm the pot");
        QVERIFY(t.showAnswersForKeys({answer}));
        QQuickWindow *window = t.view.window();
        QClipboard *clipboard = QGuiApplication::clipboard();
        const auto menu = [&] { return t.view.findObject(QStringLiteral("messageMenu")); };
        const auto shown = [&] { return t.visible(QStringLiteral("copyMessageItem")); };
        QVERIFY2(!menu(), "the answer's menu is made before it is asked for");

        t.view.find(QStringLiteral("before"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_COMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#0"));
        QPointer<QQuickItem> focused = t.focused();
        QTest::keyClick(window, Qt::Key_Menu);
        QTRY_VERIFY(shown());
        const QRectF block = t.blockAt(1)->mapRectToScene(QRectF(QPointF(0, 0), t.blockAt(1)->size()));
        const QPointF item = t.view.find(QStringLiteral("copyMessageItem"))->mapToScene(QPointF(0, 0));
        QVERIFY2(item.y() >= block.top() - 1 && item.y() < block.bottom(), "the menu is away from the block");
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!menu());
        QTRY_COMPARE(t.focused(), focused.data());

        clipboard->clear();
        QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(shown());
        // Opened by keys, the menu's first item has them.
        QTRY_VERIFY(t.view.find(QStringLiteral("copyMessageItem"))->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(clipboard->text(), QStringLiteral("Steep the leaves for two minutes.\n• warm the pot"));
        QVERIFY(clipboard->mimeData()->html().contains(QStringLiteral("https://example.org/tea")));
        QVERIFY(outcomeSaid(window, QStringLiteral("Copied")));
        QTRY_VERIFY(!menu());
        QTRY_COMPARE(t.focused(), focused.data());

        clipboard->clear();
        QTest::mouseClick(window, Qt::RightButton, {}, t.placeIn(0, 3));
        QTRY_VERIFY(shown());
        QVERIFY(t.view.click(QStringLiteral("copyMarkdownItem")));
        QTRY_COMPARE(clipboard->text(), answer);
        QTRY_VERIFY(!menu());
        QVERIFY2(t.view.noWarnings(), qPrintable(t.view.warnings().join(u'\n')));
    }

    // A reply that finishes while the reader is in it keeps their focus and selection: its
    // streaming rows are replaced by the stored message's, block for block.
    // Page Up and Page Down move the view a page at a time from an answer that has the focus,
    // Ctrl+Home and Ctrl+End to the conversation's start and end; the arrows read a table taller
    // than the view from its end to its start before they leave it.
    void pagesAndTallBlocksByKeyboard()
    {
        ShownTranscript t;
        QString table = QStringLiteral("| Row | Note |\n|---|---|\n");
        for (int row = 1; row <= 300; ++row)
            table += QStringLiteral("| r%1 | note %1 |\n").arg(row);
        QVERIFY(t.showAnswersForKeys(
            {QStringLiteral("Before.\n\n") + table + QStringLiteral("\nAfter."), QStringLiteral("Last answer.")}));
        QQuickWindow *window = t.view.window();
        t.view.find(QStringLiteral("after"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Backtab);
        QTRY_COMPARE(t.focusedBlock(), t.idOf(3) + QStringLiteral("#0"));
        QQuickItem *list = t.list();
        auto contentY = [list] { return list->property("contentY").toDouble(); };

        // A page up and back down: the view moves by about its height, the focus stays.
        const double atEnd = contentY();
        const double page = list->height();
        QTest::keyClick(window, Qt::Key_PageUp);
        QVERIFY2(atEnd - contentY() > page * 0.8 && atEnd - contentY() <= page,
            qPrintable(QStringLiteral("%1 of %2").arg(atEnd - contentY()).arg(page)));
        QCOMPARE(t.focusedBlock(), t.idOf(3) + QStringLiteral("#0"));
        QVERIFY(t.visible(QStringLiteral("latestButton")));
        // Down again, as far as the end: the list follows it from there.
        QTest::keyClick(window, Qt::Key_PageDown);
        QVERIFY(contentY() > atEnd - page);
        QTest::keyClick(window, Qt::Key_PageDown);
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(t.root->property("following").toBool());
        // To the start: the question first in view; and back to the end.
        QTest::keyClick(window, Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(t.rowAt(list->property("count").toInt() - 1));
        QQuickItem *first = t.rowAt(list->property("count").toInt() - 1);
        QTRY_VERIFY(qAbs(first->mapToItem(list, QPointF()).y()) < 20);
        QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(qAbs(t.distance()) < 1);

        // Into the long answer from its start: Down reads the table down to its last row, then
        // leaves it for the words after it.
        QTest::keyClick(window, Qt::Key_Backtab);
        QTRY_COMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Down);
        QTRY_COMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#1"));
        QQuickItem *tableRow = t.rowAt(3);
        QVERIFY(tableRow && tableRow->height() > 3 * list->height());
        int presses = 0;
        while (tableRow->mapToItem(list, QPointF(0, tableRow->height())).y() > list->height() + 1 && presses < 1000) {
            const double before = contentY();
            QTest::keyClick(window, Qt::Key_Down);
            QVERIFY(contentY() > before);
            QCOMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#1"));
            ++presses;
        }
        QVERIFY2(presses > 10, qPrintable(QString::number(presses)));
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#2"));
        QVERIFY(t.view.noWarnings());
    }

    // With the block of a long table wider than the answer focused, Page Down and Page Up move the
    // view a page and End brings the answer's end into view; wherever the table is read, its
    // sideways scroll bar stands in the view, not below its last row far out of sight.
    void tableBlockByKeyboard()
    {
        ShownTranscript t;
        QVERIFY(t.showAnswersForKeys({wideTable(600) + QStringLiteral("\n\nThat is all."), QStringLiteral("Last.")}));
        QQuickWindow *window = t.view.window();
        t.view.find(QStringLiteral("after"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Backtab);
        QTest::keyClick(window, Qt::Key_Backtab);
        QTRY_COMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Down);
        QTRY_COMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#1"));
        QQuickItem *list = t.list();
        auto contentY = [list] { return list->property("contentY").toDouble(); };
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        QTRY_VERIFY(t.view.find(QStringLiteral("tableScrollBar")));
        QQuickItem *bar = t.view.find(QStringLiteral("tableScrollBar"));
        auto barInView = [&] {
            const QRectF at = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
            return bar->isVisible() && at.height() > 0 && view.contains(at);
        };
        QTRY_VERIFY(barInView());

        for (int page = 1; page <= 3; ++page) {
            const double before = contentY();
            QTest::keyClick(window, Qt::Key_PageDown);
            QTRY_VERIFY2(contentY() - before > list->height() * 0.8,
                qPrintable(QStringLiteral("page %1: moved %2").arg(page).arg(contentY() - before)));
            QCOMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#1"));
            QTRY_VERIFY2(barInView(), qPrintable(QStringLiteral("page %1").arg(page)));
        }
        t.view.grab(QStringLiteral("table-bar-in-view"));
        const double before = contentY();
        QTest::keyClick(window, Qt::Key_PageUp);
        QTRY_VERIFY(before - contentY() > list->height() * 0.8);
        QCOMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#1"));

        // End: the answer's last part, after its words below the table, in view.
        QTest::keyClick(window, Qt::Key_End);
        QTRY_COMPARE(t.focused()->objectName(), QStringLiteral("endCopyButton"));
        QTRY_VERIFY(t.textAt(2) && t.textAt(2)->property("text").toString().contains(QStringLiteral("That is all.")));
        QQuickItem *end = t.textAt(2);
        QTRY_VERIFY(view.contains(end->mapRectToScene(QRectF(0, 0, end->width(), end->height()))));
        QVERIFY(t.view.noWarnings());
    }

    // End on an answer whose table still streams, taller than the view: the view shows the
    // answer's end, and keeps showing it as the table grows row by row.
    void endKeepsAStreamingTablesEndInView()
    {
        ShownTranscript t;
        QVERIFY(t.showStreaming(QStringLiteral("A table, please")));
        QQuickWindow *window = t.view.window();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QQuickItem *list = t.list();
        auto stream = [&](int from, int to) {
            for (int row = from; row <= to; ++row) {
                t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("| item %1 | note %1 |\n").arg(row)));
                QTest::qWait(10);
            }
        };
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("Here it is:\n\n| Name | Note |\n|---|---|\n")));
        stream(1, 30);
        QTRY_VERIFY(t.rowAt(0) && t.rowAt(0)->height() > list->height());
        // Every row sent so far has reached the table (slower under the sanitizers), so that the
        // view stays where the reader puts it rather than where the end was.
        QTRY_VERIFY(t.view.find(QStringLiteral("dataTable"))
            && t.view.find(QStringLiteral("dataTable"))->property("rowCount").toInt() == 30);
        // The answer's first block, its start out of view below the question, read from its top.
        QVERIFY(QMetaObject::invokeMethod(t.view.findObject(QStringLiteral("transcriptReader")), "focusRow",
            Q_ARG(QVariant, 1), Q_ARG(QVariant, 0), Q_ARG(QVariant, QVariant())));
        QCOMPARE(t.focusedBlock(), QStringLiteral("streaming#0"));
        QTRY_VERIFY(!t.root->property("following").toBool());
        // How far the table's block ends below the view's bottom (above it when negative).
        auto below = [&] {
            QQuickItem *block = t.rowAt(0);
            return block ? block->mapToItem(list, QPointF(0, block->height())).y() - list->height() : 1e9;
        };

        QTest::keyClick(window, Qt::Key_End);
        QTRY_COMPARE(t.focusedBlock(), QStringLiteral("streaming#1"));
        QTRY_VERIFY2(below() <= 1 && below() > -list->height() / 2, qPrintable(QString::number(below())));
        stream(31, 60);
        QTRY_VERIFY2(below() <= 1 && below() > -list->height() / 2, qPrintable(QString::number(below())));
        QCOMPARE(t.focusedBlock(), QStringLiteral("streaming#1"));
        QVERIFY(t.view.noWarnings());
    }

    void finishedReplyKeepsFocusAndSelection()
    {
        ShownTranscript t;
        selectWhileStreaming(t, QStringLiteral("Intro paragraph here.\n\nSecond paragraph.\n\nThird"));
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = t.view.window();
        QVERIFY(QMetaObject::invokeMethod(t.view.findObject(QStringLiteral("transcriptReader")), "focusRow",
            Q_ARG(QVariant, 1), Q_ARG(QVariant, 0), Q_ARG(QVariant, QVariant())));
        QCOMPARE(t.focusedBlock(), QStringLiteral("streaming#1"));

        const QString streamed = t.vm->runs()->streamingTextShown();
        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QString stored;
        for (const DisplayMessage &row : t.vm->displayMessages()) {
            if (row.kind.text == streamed)
                stored = row.id.toString();
        }
        QVERIFY(!stored.isEmpty());
        QTRY_COMPARE(t.focusedBlock(), stored + QStringLiteral("#1"));
        QTRY_VERIFY(t.blockAt(1) && !t.blockAt(1)->property("streaming").toBool());
        QCOMPARE(t.textAt(2)->property("selectedText").toString(), QStringLiteral("paragraph here."));
        QCOMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("Second"));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("paragraph here.\nSecond"));
        QVERIFY(t.view.noWarnings());
    }

    // Code that streams into the reply the reader has selected in leaves their selection alone:
    // the caret carried along at the code's end is no click. The code shows as it grows, and
    // once, when the stored message takes the reply's place.
    void selectionKeptWhileCodeStreams()
    {
        ShownTranscript t;
        selectWhileStreaming(t, QStringLiteral("Intro paragraph here.\n\nSecond paragraph.\n\n```\n"));
        if (QTest::currentTestFailed())
            return;
        QQuickWindow *window = t.view.window();

        QString code;
        for (int line = 1; line <= 12; ++line) {
            const QString more = QStringLiteral("value_%1 = compute(%1)\n").arg(line);
            code += more;
            t.vm->runs()->handleEvent(AgentEvent::textDelta(more.left(9)));
            QTest::qWait(20);
            t.vm->runs()->handleEvent(AgentEvent::textDelta(more.mid(9)));
            QTest::qWait(20);
        }
        QTRY_COMPARE(t.textAt(0) ? t.textAt(0)->property("text").toString().trimmed() : QString(), code.trimmed());
        QCOMPARE(t.textAt(2)->property("selectedText").toString(), QStringLiteral("paragraph here."));
        QCOMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("Second"));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("paragraph here.\nSecond"));

        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("```\n")));
        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QTRY_VERIFY(t.blockAt(0) && !t.blockAt(0)->property("streaming").toBool());
        QTest::qWait(50);
        QCOMPARE(t.textAt(0)->property("text").toString(), code.chopped(1));
        QCOMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("Second"));
        QVERIFY(t.view.noWarnings());
    }

    // A table's cell is selected where it is dragged in and copied as it reads; a drag in
    // another cell moves the selection there. The cells themselves only draw their text.
    void selectionInsideTableCells()
    {
        ShownTranscript t;
        QVERIFY(t.showAnswer(kTeaTable));
        TableCells cells(t);
        QVERIFY(cells.table);
        QQuickItem *sencha = cells.cell(QStringLiteral("green sencha"));
        QQuickItem *minutes = cells.cell(QStringLiteral("four minutes"));
        QVERIFY(sencha && minutes);
        QVERIFY(!sencha->inherits("QQuickTextEdit"));

        cells.drag(cells.place(sencha, 6), cells.place(sencha, 12, -1));
        QTRY_COMPARE(cells.selected(), QStringList {QStringLiteral("sencha")});
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(cells.window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sencha"));
        t.view.grab(QStringLiteral("selection-in-a-table-cell"));

        // The pointer passing over other cells leaves the selection; a drag in one moves it.
        QTest::mouseMove(cells.window, cells.place(cells.cell(QStringLiteral("black assam")), 2));
        QCOMPARE(cells.selected(), QStringList {QStringLiteral("sencha")});
        cells.drag(cells.place(minutes, 0), cells.place(minutes, 4, -1));
        QTRY_COMPARE(cells.selected(), QStringList {QStringLiteral("four")});
        QVERIFY(t.view.noWarnings());
    }

    // A word selected in a cell of a table that streams stays selected when the reply is stored:
    // the stored answer gives the table the same rows again, which is no new table.
    void selectionInTableCellKeptWhenStored()
    {
        ShownTranscript t;
        QVERIFY(t.showStreaming(QStringLiteral("Tea?")));
        t.vm->runs()->handleEvent(AgentEvent::textDelta(kTeaTable + QStringLiteral("\n\nEnjoy.")));
        QTRY_VERIFY(t.view.find(QStringLiteral("dataTable")));
        TableCells cells(t);
        QQuickItem *sencha = cells.cell(QStringLiteral("green sencha"));
        QVERIFY(sencha);
        cells.drag(cells.place(sencha, 6), cells.place(sencha, 12, -1));
        QTRY_COMPARE(cells.selected(), QStringList {QStringLiteral("sencha")});

        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QTest::qWait(50);
        QCOMPARE(t.view.find(QStringLiteral("dataTable")), cells.table.data());
        QCOMPARE(cells.selected(), QStringList {QStringLiteral("sencha")});
        QVERIFY(t.view.noWarnings());
    }

private:
    static inline const QString kTeaTable
        = QStringLiteral("| Tea | Steep |\n|---|---|\n| green sencha | two minutes |\n| black assam | four minutes |");

    // The shown table's cells as drawn, and the pointer on them.
    struct TableCells {
        // A stored table is made a turn after its row.
        explicit TableCells(ShownTranscript &t)
            : window(t.view.window())
        {
            QTRY_VERIFY((table = t.view.find(QStringLiteral("dataTable"))));
            QTRY_VERIFY(table->isVisible() && table->height() > 0);
        }
        QQuickItem *cell(const QString &text) const
        {
            QList<QQuickItem *> open {table.data()};
            while (!open.isEmpty()) {
                QQuickItem *item = open.takeLast();
                if (item->inherits("QQuickText") && item->property("text").toString() == text)
                    return item;
                open += item->childItems();
            }
            return nullptr;
        }
        // The place of the `position`th character of `item` in the window: just after it
        // (`nudge` 1) or just before it (-1), so that it is the nearest.
        static QPoint place(QQuickItem *item, int position, int nudge = 1)
        {
            const QFontMetricsF metrics(item->property("font").value<QFont>());
            const QString text = item->property("text").toString();
            const qreal x = 10 + metrics.horizontalAdvance(text.left(position)) + nudge;
            return item->mapToScene(QPointF(x, item->height() / 2)).toPoint();
        }
        void drag(QPoint from, QPoint to) const
        {
            QTest::mouseMove(window, from);
            QTest::mousePress(window, Qt::LeftButton, {}, from);
            QTest::mouseMove(window, (from + to) / 2);
            QTest::mouseMove(window, to);
            QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        }
        QStringList selected() const
        {
            QStringList found;
            for (QQuickItem *selector : table->findChildren<QQuickItem *>(QStringLiteral("cellSelector")))
                if (const QString text = selector->property("selectedText").toString(); !text.isEmpty())
                    found.append(text);
            return found;
        }
        QPointer<QQuickItem> table;
        QQuickWindow *window;
    };

    // A reply starts with `reply`, whose first two blocks are paragraphs, and the reader drags
    // from the first into the second: "paragraph here." and "Second" are selected.
    static void selectWhileStreaming(ShownTranscript &t, const QString &reply)
    {
        QVERIFY(t.showStreaming(QStringLiteral("Go")));
        t.vm->runs()->handleEvent(AgentEvent::textDelta(reply));
        QTRY_VERIFY(t.textAt(1) && t.textAt(2));
        QQuickWindow *window = t.view.window();
        QTest::mousePress(window, Qt::LeftButton, {}, t.placeIn(2, 6));
        QTest::mouseMove(window, t.placeIn(1, 6));
        QTest::mouseRelease(window, Qt::LeftButton, {}, t.placeIn(1, 6));
        QTRY_COMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("Second"));
    }
};

QTEST_MAIN(TestTranscriptReader)
#include "tst_TranscriptReader.moc"
