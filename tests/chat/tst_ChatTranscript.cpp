#include "ShownTranscript.h"
#include "core/Delay.h"
#include "support/ScriptedProvider.h"
#include "text/MarkdownBlocks.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace kestrune;
using namespace kestrune::test;

// The transcript shown: what it builds and draws, how it follows and scrolls, what a screen
// reader meets in it.
class TestChatTranscript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    // Empty state, then typing dots, then the streaming reply, then neither.
    void transientRow()
    {
        ShownTranscript t;
        QVERIFY(t.show());
        QVERIFY(t.visible(QStringLiteral("emptyChatState")));
        QVERIFY(!t.visible(QStringLiteral("transcriptList")));
        QVERIFY(!t.visible(QStringLiteral("latestButton")));

        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->composer()->setInputText(QStringLiteral("List two things"));
        t.vm->send();
        QTRY_VERIFY(t.visible(QStringLiteral("typingIndicator")));
        QVERIFY(!t.visible(QStringLiteral("emptyChatState")));
        QVERIFY(!t.visible(QStringLiteral("streamingBubble")));
        t.view.grab(QStringLiteral("typing"));

        // Piece by piece, so that blocks come in beside ones already drawn. The first block grows
        // and closes at once: it is named with all it holds, though only the open one is read
        // as it grows.
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("Here")));
        QTRY_VERIFY(t.visible(QStringLiteral("streamingBlock")));
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral(" you are:")));
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("\n\n- one\n")));
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("- two")));
        QTRY_VERIFY(t.visible(QStringLiteral("streamingBlock")));
        QVERIFY(!t.visible(QStringLiteral("typingIndicator")));
        // The reply so far, a row per block, newest first: the list runs from the bottom up.
        QTRY_COMPARE(t.blockNames(), (QStringList {"• two", "• one", "Kestrune: Here you are:"}));
        // The cursor stands beside the last block, level with its bottom.
        QQuickItem *last = t.rowAt(0);
        QQuickItem *cursor = t.view.find(QStringLiteral("streamingCursor"), last);
        QQuickItem *text = t.view.find(QStringLiteral("streamingBlock"), last);
        QVERIFY(cursor && text);
        QCOMPARE(
            cursor->mapToScene(QPointF(0, cursor->height())).y(), text->mapToScene(QPointF(0, text->height())).y());
        QVERIFY(cursor->mapToScene(QPointF()).x()
            >= text->mapToScene(QPointF(std::min(text->width(), text->implicitWidth()), 0)).x());
        int cursors = 0;
        for (int i = 0; i < 3; ++i)
            cursors += int(t.rowAt(i)->findChildren<QQuickItem *>(QStringLiteral("streamingCursor")).size());
        QCOMPARE(cursors, 1);
        t.view.grab(QStringLiteral("streaming"));

        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QTRY_VERIFY(!t.visible(QStringLiteral("streamingBlock")) && !t.visible(QStringLiteral("typingIndicator")));
        // The stopped reply is a stored answer now, listed block by block as it was shown.
        QTRY_COMPARE(t.blockNames(), (QStringList {"• two", "• one", "Kestrune: Here you are:"}));
        QVERIFY(t.view.noWarnings());
    }

    // The cursor after a reply that streams blinks in steps taken with the text, and once the
    // text rests it stays lit: nothing in the transcript animates for long while nothing changes
    // (a button's fade ends), so that the window draws no frame then.
    void cursorStepsWithTheTextAndRests()
    {
        Delay::setScale(0.1);
        ShownTranscript t;
        QVERIFY(t.showStreaming(QStringLiteral("Tell me")));
        // Every running animation of the window's items: a list's rows are items of the list but
        // not its QObject children, so the items are walked.
        auto animating = [&] {
            QStringList running;
            QList<QQuickItem *> items {qobject_cast<QQuickItem *>(t.root)};
            while (!items.isEmpty()) {
                QQuickItem *item = items.takeLast();
                items.append(item->childItems());
                for (QObject *object : item->children()) {
                    if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool())
                        running.append(
                            QString::fromLatin1(object->metaObject()->className()) + u'/' + item->objectName());
                }
            }
            return running;
        };
        int sent = 0;
        auto send = [&] { t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("word %1 ").arg(++sent))); };
        send();
        QTRY_VERIFY(t.view.find(QStringLiteral("streamingCursor")));
        QQuickItem *cursor = t.view.find(QStringLiteral("streamingCursor"));
        QCOMPARE(cursor->opacity(), 1.0);
        QTRY_VERIFY2(animating().isEmpty(), qPrintable(animating().join(u',')));
        // While words come, the cursor turns off and on.
        for (const double step : {0.0, 1.0}) {
            QVERIFY(QTest::qWaitFor([&] {
                send();
                return QTest::qWaitFor([&] { return cursor->opacity() == step; }, 20);
            }));
        }
        QVERIFY(QTest::qWaitFor([&] {
            send();
            return QTest::qWaitFor([&] { return cursor->opacity() == 0.0; }, 20);
        }));
        // The words stop with the cursor off: it lights, and stays so.
        QTRY_COMPARE(cursor->opacity(), 1.0);
        QTRY_VERIFY2(animating().isEmpty(), qPrintable(animating().join(u',')));
        QVERIFY(t.view.noWarnings());
    }

    // While an answer grows at the end, each change of its text is drawn once, and nothing else
    // moves between changes: an invisible item of the list, gliding after a row as every row
    // moved up, drew frames of its own after each change.
    void aGrowingAnswerIsDrawnOncePerChange()
    {
        ShownTranscript t;
        QVERIFY(t.showStreaming(QStringLiteral("Tell me")));
        QQuickWindow *window = t.view.window();
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        QList<int> frames;
        QStringList shown;
        for (int paragraph = 1; paragraph <= 6; ++paragraph) {
            t.vm->runs()->handleEvent(AgentEvent::textDelta(
                QStringLiteral("Paragraph %1 says more than a line can hold. ").arg(paragraph).repeated(5)
                + QStringLiteral("\n\n")));
            QTRY_VERIFY(t.view.find(QStringLiteral("answerBlock%1").arg(paragraph - 1)));
            QTest::qWait(400);
            frames.append(int(drawn.count()));
            shown.append(QString::number(frames.last()));
            drawn.clear();
        }
        // The first change also makes the reply's first row; each later one adds a row, which the
        // list stacks in reading order after the frame (two frames; ten with the gliding item).
        for (int i = 1; i < frames.size(); ++i)
            QVERIFY2(
                frames[i] >= 1 && frames[i] <= 4, qPrintable(QStringLiteral("frames per change: ") + shown.join(u' ')));
        QVERIFY(t.view.noWarnings());
    }

    // The list follows only while its end is in view; "Latest" and a send make it follow again.
    void followsOnlyAtTheEnd()
    {
        Delay::setScale(0.2);
        ShownTranscript t;
        t.vm->rows()->setRows(ShownTranscript::answers(60));
        QVERIFY(t.show());
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(!t.visible(QStringLiteral("latestButton")));

        // The user scrolls up: the view stays there while rows arrive, and offers "Latest".
        QQuickItem *list = t.list();
        t.wheel(6);
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        const double kept = list->property("contentY").toDouble();
        t.vm->rows()->append(ShownTranscript::answers(3).at(0));
        t.vm->rows()->append(ShownTranscript::answers(3).at(1));
        QTest::qWait(100);
        QCOMPARE(list->property("contentY").toDouble(), kept);
        t.view.grab(QStringLiteral("scrolled-up"));

        QVERIFY(t.view.click(QStringLiteral("latestButton")));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QTRY_VERIFY(!t.visible(QStringLiteral("latestButton")));
        t.vm->rows()->append(ShownTranscript::answers(1).at(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);

        // Scrolled back down to the end by the user, the list follows again.
        t.wheel(6);
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        t.wheel(-20);
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(t.root->property("following").toBool());
        t.vm->rows()->append(ShownTranscript::answers(1).at(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);

        // Scrolled up again, a send brings the end back.
        t.wheel(6);
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        t.provider->enqueue(ScriptedReply::text(QStringLiteral("Noted.")));
        t.vm->composer()->setInputText(QStringLiteral("One more"));
        t.vm->send();
        QTRY_VERIFY(!t.vm->runs()->hasActiveRun());
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(!t.visible(QStringLiteral("latestButton")));
        QVERIFY(t.view.noWarnings());
    }

    // Dragging the scroll bar from the end of a stored conversation of tall tables and code to
    // its start takes the view there steadily: the row at the top only ever gets older, and each
    // row is built about once on the way. The list's own guess at its length changes as tall rows
    // are built, and a bar that followed it swung the view back and forth, building the same
    // tables and code again at every step.
    void scrollBarDragMovesSteadily()
    {
        QList<DisplayMessage> rows;
        for (int i = 0; i < 24; ++i) {
            DisplayMessage row;
            row.role = i % 2 ? MessageRole::Assistant : MessageRole::User;
            QString text = QStringLiteral("Question %1").arg(i);
            if (i % 4 == 1) {
                text = QStringLiteral("Table %1:\n\n| Name | Size |\n|---|---|\n").arg(i);
                for (int r = 1; r <= 80; ++r)
                    text += QStringLiteral("| item %1 | %2 kB |\n").arg(r).arg(r * 13);
            } else if (i % 4 == 3) {
                text = QStringLiteral("Code %1:\n\n```\n").arg(i);
                for (int line = 1; line <= 80; ++line)
                    text += QStringLiteral("total_%1 = compute(%1)\n").arg(line);
                text += QStringLiteral("```\n");
            }
            row.kind = DisplayMessageKind::makeText(text);
            rows.append(row);
        }
        ShownTranscript t;
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QQuickItem *list = t.list();
        QTRY_VERIFY(t.rowAt(0) && qAbs(t.distance()) < 1);
        QQuickItem *bar = t.view.find(QStringLiteral("transcriptScrollBar"));
        QVERIFY(bar && bar->isVisible());
        const int count = list->property("count").toInt();
        auto topRow = [&] {
            int top = -1;
            for (qreal y = 1; y < list->height() && top < 0; y += 8)
                QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, top), Q_ARG(qreal, list->width() / 2),
                    Q_ARG(qreal, list->property("contentY").toDouble() + y));
            return top;
        };
        const int builtBefore = t.root->property("delegatesBuilt").toInt();
        const QPoint bottom = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 2)).toPoint();
        const QPoint top = bar->mapToScene(QPointF(bar->width() / 2, 2)).toPoint();
        QQuickWindow *window = bar->window();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, bottom);
        QList<int> tops;
        constexpr int steps = 60;
        for (int step = 1; step <= steps; ++step) {
            // Each step once the window has drawn the last: the rows built there settle their
            // heights as it lays them out.
            QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
            QTest::mouseMove(window, bottom + (top - bottom) * step / steps);
            drawn.wait(2000);
            tops.append(topRow());
        }
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, top);
        QString path;
        for (const int row : tops)
            path += QString::number(row) + u' ';
        for (qsizetype i = 1; i < tops.size(); ++i)
            QVERIFY2(tops[i] >= tops[i - 1], qPrintable(path));
        QCOMPARE(tops.last(), count - 1);
        const int built = t.root->property("delegatesBuilt").toInt() - builtBefore;
        QVERIFY2(built <= count + count / 2, qPrintable(QStringLiteral("%1 rows built for %2").arg(built).arg(count)));
        QVERIFY(t.view.noWarnings());
    }

    // A long code block that streams draws only what the transcript shows of it: the lines out of
    // view have no part in the scene, however tall the block's own sideways scroller is, at the
    // end it grows at and wherever the reader scrolls to, where its lines are drawn.
    void longCodeDrawsWhatIsInView()
    {
        ShownTranscript t;
        QVERIFY(t.showStreaming(QStringLiteral("Unroll it")));
        QString reply = QStringLiteral("Here:\n\n```python\n");
        for (int line = 1; line <= 600; ++line)
            reply += QStringLiteral("    total_%1 = compute(values[%1], weight=3)  # step %1\n").arg(line);
        for (qsizetype at = 0; at < reply.size(); at += 256)
            t.vm->runs()->handleEvent(AgentEvent::textDelta(reply.mid(at, 256)));
        QQuickItem *list = t.list();
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        auto code = [&]() -> QQuickItem * {
            QQuickItem *found = t.view.find(QStringLiteral("codeText"));
            return found && found->property("lineCount").toInt() > 600 ? found : nullptr;
        };
        QTRY_VERIFY(code());
        auto drawnArea = [&] { return code()->mapRectToScene(code()->clipRect()); };
        // The code is there to be read: dark text drawn over most of the view.
        auto inkShown = [&](const QString &shot) {
            const QImage image(shot);
            int ink = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
            return ink;
        };
        for (int step : {0, 1, 2}) {
            t.wheel(step * 40);
            const int ink = inkShown(t.view.grab(QStringLiteral("long-code-%1").arg(step)));
            QVERIFY2(ink > 2000, qPrintable(QStringLiteral("%1 dark pixels after %2 notches").arg(ink).arg(step * 40)));
            const QRectF drawn = drawnArea();
            QVERIFY(code()->height() > 4 * view.height());
            QVERIFY2(!drawn.isEmpty() && drawn.top() >= view.top() - 1 && drawn.bottom() <= view.bottom() + 1,
                qPrintable(QStringLiteral("%1 notches: drawn from %2 to %3 of a view from %4 to %5")
                               .arg(step * 40)
                               .arg(drawn.top())
                               .arg(drawn.bottom())
                               .arg(view.top())
                               .arg(view.bottom())));
        }
        QVERIFY(t.view.noWarnings());
    }

    // A long transcript opens at its end and builds only the rows near the view.
    void longTranscript()
    {
        ShownTranscript t;
        t.vm->rows()->setRows(ShownTranscript::answers(10000));
        QVERIFY(t.show());
        QTRY_VERIFY(t.rowAt(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY2(t.root->property("delegatesBuilt").toInt() <= 40,
            qPrintable(QString::number(t.root->property("delegatesBuilt").toInt())));
        QQuickItem *last = t.rowAt(0);
        QQuickItem *list = t.list();
        const QPointF top = last->mapToItem(list, QPointF(0, 0));
        QVERIFY(top.y() >= 0);
        QVERIFY(top.y() + last->height() <= list->height());
        QVERIFY(!t.visible(QStringLiteral("latestButton")));
        t.view.grab(QStringLiteral("long-transcript"));
    }

    // A long answer is listed block by block: only the blocks near the view are built, and
    // scrolled from its end to its start every block in view is drawn.
    void longAnswerBuildsWhatIsInView()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(2);
        rows[1].kind = DisplayMessageKind::makeText(longAnswer());
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QQuickItem *list = t.list();
        QTRY_VERIFY(t.rowAt(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        const int count = list->property("count").toInt();
        QVERIFY(count > 250);
        auto live = [list] { return int(list->property("contentItem").value<QQuickItem *>()->childItems().size()); };
        QVERIFY2(live() < 80, qPrintable(QString::number(live())));
        t.view.grab(QStringLiteral("long-answer-end"));

        // The wheel up to the start.
        QSet<int> seen;
        for (int screen = 0; screen < 2000; ++screen) {
            for (int y = 0; y < list->height(); y += 4) {
                int index = -1;
                QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2),
                    Q_ARG(qreal, list->property("contentY").toDouble() + y));
                if (index < 0)
                    continue;
                QQuickItem *row = t.rowAt(index);
                QVERIFY2(row && row->isVisible() && row->height() > 0, qPrintable(QString::number(index)));
                seen.insert(index);
            }
            QVERIFY2(live() < 80, qPrintable(QString::number(live())));
            if (list->property("atYBeginning").toBool())
                break;
            t.wheel(2);
            if (screen == 20)
                t.view.grab(QStringLiteral("long-answer-middle"));
        }
        t.view.grab(QStringLiteral("long-answer-start"));
        QCOMPARE(seen.size(), count);
        QVERIFY(t.view.noWarnings());
    }

    // A screen reader meets each block once, named with what it shows, the rows in the order
    // they are read whichever way they came into view, and each link as a link.
    void readInOrderAndNamedOnce()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(2);
        rows[1].kind = DisplayMessageKind::makeText(longAnswer());
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(t.rowAt(0));
        // Built from the end, then scrolled: rows made later are higher up.
        t.wheel(8);
        t.wheel(-3);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(t.list());
        QVERIFY(list);
        auto names = [](QAccessibleInterface *node, auto &&self, QStringList &out) -> void {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface *child = node->child(i);
                if (!child)
                    continue;
                if (!child->text(QAccessible::Name).isEmpty())
                    out.append(child->text(QAccessible::Name));
                self(child, self, out);
            }
        };
        QTRY_VERIFY(list->childCount() > 10);
        // Read once the rows made by the last turn of the wheel have been put in order.
        auto inOrder = [list] {
            for (int i = 1; i < list->childCount(); ++i) {
                if (list->child(i)->rect().top() < list->child(i - 1)->rect().top())
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(inOrder());
        double lastTop = -1e9;
        int links = 0;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *row = list->child(i);
            QCOMPARE(row->role(), QAccessible::ListItem);
            QVERIFY2(row->rect().top() >= lastTop, qPrintable(row->text(QAccessible::Name)));
            lastTop = row->rect().top();
            const QString name = row->text(QAccessible::Name);
            const QString shown = name.startsWith(QLatin1String("Kestrune: ")) ? name.mid(10) : name;
            QStringList inside;
            names(row, names, inside);
            for (const QString &other : inside) {
                QVERIFY2(other != shown, qPrintable(other));
                links += other == QLatin1String("guide");
            }
        }
        QVERIFY(links > 0);
        QVERIFY(t.view.noWarnings());
    }

    // A notch of the wheel moves the list a few lines, as other lists on the desktop do, and the
    // "Latest" button stands below the rows rather than over them.
    void wheelNotchAndLatest()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(2);
        rows[1].kind = DisplayMessageKind::makeText(longAnswer());
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QQuickItem *list = t.list();
        // A line as the text draws it: a paragraph's height over its lines.
        double line = 0;
        for (int i = 0; i < 30 && line == 0; ++i) {
            QQuickItem *text = t.textAt(i);
            if (text && text->objectName() == QLatin1String("inlineText") && text->property("lineCount").toInt() >= 2)
                line = text->property("contentHeight").toDouble() / text->property("lineCount").toInt();
        }
        QVERIFY(line > 5);
        const double lines = QGuiApplication::styleHints()->wheelScrollLines();
        for (int notches : {1, 3}) {
            const double before = list->property("contentY").toDouble();
            t.wheel(notches);
            const double moved = before - list->property("contentY").toDouble();
            QVERIFY2(moved >= notches * (lines - 0.5) * line && moved <= notches * (lines + 0.5) * line,
                qPrintable(QStringLiteral("%1 px for %2 notches, lines of %3 px").arg(moved).arg(notches).arg(line)));
        }
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        QQuickItem *latest = t.view.find(QStringLiteral("latestButton"));
        QTRY_VERIFY(list->mapToScene(QPointF(0, list->height())).y() <= latest->mapToScene(QPointF()).y());
        t.view.grab(QStringLiteral("latest-below-rows"));
        QVERIFY(t.view.noWarnings());
    }

    // At the end of a long answer, whose start is scrolled away, the pointer finds a copy button
    // that copies the whole answer; a short answer keeps its one button at its top.
    void copyAtTheEndOfALongAnswer()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(1);
        DisplayMessage longAnswer_;
        longAnswer_.kind = DisplayMessageKind::makeText(longAnswer());
        rows.append(longAnswer_);
        rows.append(ShownTranscript::answers(1));
        DisplayMessage shortAnswer;
        shortAnswer.kind = DisplayMessageKind::makeText(QStringLiteral("Short.\n\nTwo blocks."));
        rows.append(shortAnswer);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show(600));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QQuickWindow *window = t.view.window();
        // The long answer's last block: the first row above the short answer and the question.
        int last = -1;
        for (int i = 0; i < 10 && last < 0; ++i) {
            if (t.blockAt(i) && t.blockAt(i)->property("messageId").toString() == t.idOf(1))
                last = i;
        }
        QVERIFY(last >= 0);
        QQuickItem *end = t.view.find(QStringLiteral("endCopyButton"), t.rowAt(last));
        QVERIFY(end);
        QCOMPARE(end->opacity(), 0.0);
        QTest::mouseMove(window, t.blockAt(last)->mapToScene(QPointF(40, 4)).toPoint());
        QTRY_COMPARE(end->opacity(), 1.0);
        t.view.grab(QStringLiteral("copy-at-the-end"));
        QGuiApplication::clipboard()->clear();
        QVERIFY(t.view.click(end));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), MarkdownBlocks::plainText(longAnswer()));

        // The short answer: its top button shows, the one after its end does not.
        QTest::mouseMove(window, t.blockAt(0)->mapToScene(QPointF(40, 4)).toPoint());
        QQuickItem *top = t.view.find(QStringLiteral("copyButton"), t.rowAt(1));
        QVERIFY(top);
        QTRY_COMPARE(top->opacity(), 1.0);
        QCOMPARE(t.view.find(QStringLiteral("endCopyButton"), t.rowAt(0))->opacity(), 0.0);
        QVERIFY(t.view.noWarnings());
    }

    // Inline code is laid out in a fixed font and on a tint of its own, in a paragraph that holds a
    // link too.
    void inlineCodeBesideALink()
    {
        ShownTranscript t;
        QVERIFY(t.showAnswer(QStringLiteral("A reply with `code`, *emphasis* and a [link](https://example.org/tea).")));
        QTRY_VERIFY(t.textAt(0) && t.textAt(0)->height() > 0);
        QTextDocument *document = t.textAt(0)->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        const QTextBlock block = document->begin();
        const int code = int(document->toPlainText().indexOf(QStringLiteral("code")));
        QTRY_VERIFY(block.layout()->lineCount() > 0);
        const QList<QGlyphRun> runs = block.layout()->lineAt(0).glyphRuns(block.position() + code, 4);
        QCOMPARE(runs.size(), 1);
        QVERIFY2(QFontDatabase::isFixedPitch(runs.first().rawFont().familyName()),
            qPrintable(runs.first().rawFont().familyName()));
        QTextCursor at(document);
        at.setPosition(code + 1);
        QVERIFY(at.charFormat().background().style() != Qt::NoBrush);
        at.setPosition(1);
        QCOMPARE(at.charFormat().background().style(), Qt::NoBrush);
        t.view.grab(QStringLiteral("inline-code-and-link"));

        // The pointer on the link shows its address, and taken away, no longer.
        QQuickItem *text = t.textAt(0);
        const int link = int(document->toPlainText().indexOf(QStringLiteral("link")));
        QRectF place;
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, place), Q_ARG(int, link + 1));
        auto address = [text] {
            QObject *tip = text->findChild<QObject *>(QStringLiteral("linkAddress"));
            return tip && tip->property("opened").toBool() ? tip->property("text").toString() : QString();
        };
        QTest::mouseMove(t.view.window(), text->mapToScene(place.center()).toPoint());
        QTRY_COMPARE(address(), QStringLiteral("https://example.org/tea"));
        QTest::mouseMove(t.view.window(), text->mapToScene(QPointF(1, place.center().y())).toPoint());
        QTRY_COMPARE(address(), QString());
        QVERIFY(t.view.noWarnings());
    }
};

QTEST_MAIN(TestChatTranscript)
#include "tst_ChatTranscript.moc"
