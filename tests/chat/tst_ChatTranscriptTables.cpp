#include "ShownTranscript.h"
#include "app/TableRowItem.h"
#include "support/AnnouncedInPlace.h"
#include "support/ToldShowing.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QTimer>

using namespace kestrune;
using namespace kestrune::test;

// The tables of the transcript: a table that grows while the reader looks elsewhere, a long
// table built near the view only, and the cells a screen reader is offered.
class TestChatTranscriptTables : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }

    // Scrolled up while a table streams in below, what the reader looks at stays where it is on
    // screen, whether that is the table's own rows or the question above it; "Latest" brings the
    // end back and the list follows the table again.
    void holdsItsPlaceWhileATableGrows_data()
    {
        QTest::addColumn<int>("notches");
        QTest::addColumn<bool>("wide");
        QTest::newRow("reading the table") << 4 << false;
        QTest::newRow("reading the question above it") << 400 << false;
        QTest::newRow("reading a table wider than the answer") << 4 << true;
    }
    void holdsItsPlaceWhileATableGrows()
    {
        QFETCH(int, notches);
        QFETCH(bool, wide);
        ShownTranscript t;
        QVERIFY(t.showStreaming(QStringLiteral("Compare them")));
        int sent = 0;
        auto sendRows = [&](int rows) {
            QString text = sent > 0 ? QString()
                : wide ? QStringLiteral("Here:\n\n| Name | Size | Kind | Speed | Cost | Licence | Since | Notes |\n"
                                        "|---|---|---|---|---|---|---|---|\n")
                       : QStringLiteral("Here:\n\n| Name | Size |\n|---|---|\n");
            for (int i = 0; i < rows; ++i, ++sent)
                text += wide
                    ? QStringLiteral("| r%1 | %2 kB | kind %3 | %4 ms | %5 EUR | MIT | 20%6 | row %1 is fine |\n")
                          .arg(sent + 1)
                          .arg((sent + 1) * 7)
                          .arg(sent % 7)
                          .arg(sent * 7 % 300)
                          .arg(sent % 50)
                          .arg(10 + sent % 15)
                    : QStringLiteral("| r%1 | %2 kB |\n").arg(sent + 1).arg((sent + 1) * 7);
            for (qsizetype at = 0; at < text.size(); at += 64)
                t.vm->runs()->handleEvent(AgentEvent::textDelta(text.mid(at, 64)));
        };
        auto shownRows = [&] {
            QQuickItem *table = t.view.find(QStringLiteral("dataTable"));
            return table ? table->property("rowCount").toInt() : 0;
        };
        sendRows(60);
        QTRY_COMPARE(shownRows(), 60);
        // The table's rows are laid out over a few turns of the event loop: a wheel turned
        // before the list is taller than its view has nothing to move.
        QTRY_VERIFY(t.list()->property("contentHeight").toDouble() > 2 * t.list()->height());
        QTRY_VERIFY(qAbs(t.distance()) < 1);

        t.wheel(notches);
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        QVERIFY(!t.root->property("following").toBool());
        QQuickItem *list = t.list();
        // The row at the top of the view, and a table cell in view when there is one.
        int top = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, top), Q_ARG(qreal, list->width() / 2),
            Q_ARG(qreal, list->property("contentY").toDouble() + 20));
        const QPointer<QQuickItem> row = t.rowAt(top);
        QVERIFY(row);
        const double rowY = row->mapToScene(QPointF()).y();
        QPointer<QQuickItem> cell;
        const double viewTop = list->mapToScene(QPointF()).y();
        for (QQuickItem *text : row->findChildren<QQuickItem *>()) {
            const double y = text->mapToScene(QPointF()).y();
            if (text->inherits("QQuickText") && text->isVisible() && text->property("text").toString().startsWith(u'r')
                && y > viewTop && y < viewTop + list->height() && (!cell || y < cell->mapToScene(QPointF()).y()))
                cell = text;
        }
        QCOMPARE(bool(cell), notches < 100);
        const QString cellText = cell ? cell->property("text").toString() : QString();
        const double cellY = cell ? cell->mapToScene(QPointF()).y() : 0;

        // Every frame drawn while rows come in shows them there, not only the frames once the
        // rows are laid out; and so does the tree a screen reader asks between frames, whenever
        // the event loop is free to answer it.
        QStringList drift;
        const auto look = [&](const QString &when) {
            if (row && row->mapToScene(QPointF()).y() != rowY)
                drift.append(QStringLiteral("row at %1 %2").arg(row->mapToScene(QPointF()).y()).arg(when));
            if (cell && cell->mapToScene(QPointF()).y() != cellY)
                drift.append(QStringLiteral("cell at %1 %2").arg(cell->mapToScene(QPointF()).y()).arg(when));
        };
        const QMetaObject::Connection everyFrame = QObject::connect(
            t.view.window(), &QQuickWindow::beforeSynchronizing, t.view.window(),
            [&] { look(QStringLiteral("in a frame")); }, Qt::DirectConnection);
        QTimer asking; // a screen reader's question may come at any turn of the event loop
        QObject::connect(&asking, &QTimer::timeout, [&] { look(QStringLiteral("between frames")); });
        asking.start(0);
        // Rows come in below, a few at a time.
        for (int step = 0; step < 4; ++step) {
            sendRows(10);
            QTRY_COMPARE(shownRows(), sent);
            QVERIFY(row);
            QTRY_COMPARE(row->mapToScene(QPointF()).y(), rowY);
            if (cell) {
                QCOMPARE(cell->property("text").toString(), cellText);
                QCOMPARE(cell->mapToScene(QPointF()).y(), cellY);
            }
        }
        QObject::disconnect(everyFrame);
        asking.stop();
        QVERIFY2(drift.isEmpty(),
            qPrintable(QStringLiteral("held at %1 (cell %2): ").arg(rowY).arg(cellY) + drift.mid(0, 10).join(u' ')));
        t.view.grab(QStringLiteral("held-while-a-table-grows"));

        QVERIFY(t.view.click(QStringLiteral("latestButton")));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        sendRows(10);
        QTRY_COMPARE(shownRows(), sent);
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(t.root->property("following").toBool());
        QVERIFY(t.view.noWarnings());
    }

    // A long table builds only the rows near the view, its columns as wide as their widest cell
    // wherever it is; and the answer stored when the reply ends keeps the table built as it
    // streamed, not built again.
    void longTableBuildsWhatIsInView()
    {
        ShownTranscript t;
        QVERIFY(t.showStreaming(QStringLiteral("Compare them")));
        const QString wide = QStringLiteral("the one cell far wider than all the others");
        QString reply = QStringLiteral("Here:\n\n| Name | Size | Notes |\n|---|---|---|\n");
        for (int row = 1; row <= 200; ++row)
            reply += QStringLiteral("| r%1 | %2 kB | %3 |\n")
                         .arg(row)
                         .arg(row * 7)
                         .arg(row == 200 ? wide : QStringLiteral("fine"));
        reply += QStringLiteral("\nThat is all.");
        for (qsizetype at = 0; at < reply.size(); at += 64) {
            t.vm->runs()->handleEvent(AgentEvent::textDelta(reply.mid(at, 64)));
            if (at % 1024 == 0)
                QTest::qWait(20);
        }
        QTRY_COMPARE(t.blockNames().value(0), QStringLiteral("That is all."));
        const QPointer<QQuickItem> table = t.view.find(QStringLiteral("dataTable"));
        QVERIFY(table);
        // The cells' texts under the table, as drawn.
        auto built = [&] {
            QList<QQuickItem *> cells;
            QList<QQuickItem *> open {table.data()};
            while (!open.isEmpty()) {
                QQuickItem *item = open.takeLast();
                if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
                    cells.append(item);
                open += item->childItems();
            }
            return cells;
        };
        // Of 603 cells, those of the rows in view and a list's height either way.
        QVERIFY2(built().size() < 300, qPrintable(QString::number(built().size())));
        // The shown cells are stacked row by row, top first, however the rows were handed on
        // as the table scrolled: a screen reader lists them in that order.
        auto readTopDown = [&] {
            QList<QQuickItem *> open {table.data()};
            QList<QQuickItem *> cells;
            while (!open.isEmpty()) {
                QQuickItem *item = open.takeFirst();
                if (!item->isVisible())
                    continue;
                if (item->inherits("QQuickText"))
                    cells.append(item);
                open = item->childItems() + open;
            }
            for (qsizetype i = 1; i < cells.size(); ++i) {
                if (cells[i]->mapToScene({}).y() < cells[i - 1]->mapToScene({}).y())
                    return false;
            }
            return cells.size() > 3;
        };
        QTRY_VERIFY(readTopDown());

        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QCOMPARE(t.vm->displayMessages().last().kind.text, reply);
        QTest::qWait(50);
        QVERIFY(table);
        QCOMPARE(t.view.find(QStringLiteral("dataTable")), table.data());

        // Up to the table's first row: its notes column is as wide as the last row's wide cell.
        // The rows that come into view are shown a few at a time, over turns of the event loop.
        QQuickItem *first = nullptr;
        auto firstRow = [&] {
            for (QQuickItem *cell : built())
                if (cell->isVisible() && cell->property("text").toString() == QLatin1String("r1"))
                    first = cell;
            return first != nullptr;
        };
        for (int notch = 0; notch < 400 && !firstRow() && !t.list()->property("atYBeginning").toBool(); ++notch) {
            t.wheel(3);
            QTRY_VERIFY(readTopDown());
        }
        QTRY_VERIFY(firstRow());
        QFontMetricsF metrics(first->property("font").value<QFont>());
        qreal notesWidth = 0;
        for (QQuickItem *cell : built())
            if (cell->property("text").toString() == QLatin1String("fine"))
                notesWidth = cell->width();
        QVERIFY2(notesWidth >= metrics.horizontalAdvance(wide) + 20, qPrintable(QString::number(notesWidth)));
        QVERIFY(t.view.noWarnings());
    }

    // A stored table brought into view, scrolled out of it and back, offers a screen reader every
    // cell it shows, named with its text, in the window's tree; a reader that keeps its own copy
    // of the tree was told of each of those cells as a child of its row.
    void storedTableCellsInTheTree()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = questionAndTable(600);
        rows += ShownTranscript::answers(30);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(t.rowAt(0) && qAbs(t.distance()) < 1);
        const AnnouncedInPlace announced(t.view.window());
        QVERIFY(announced.listening());
        QQuickItem *list = t.list();
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        // The texts of the table's cells drawn in the view.
        auto shownCellItems = [&] {
            QList<QQuickItem *> cells;
            QQuickItem *found = t.view.find(QStringLiteral("dataTable"));
            QList<QQuickItem *> open {found};
            while (found && !open.isEmpty()) {
                QQuickItem *item = open.takeLast();
                if (!item->isVisible())
                    continue;
                const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                if (item->inherits("QQuickText") && view.contains(at.center()))
                    cells.append(item);
                open += item->childItems();
            }
            return cells;
        };
        auto shownCells = [&] {
            QStringList texts;
            for (QQuickItem *cell : shownCellItems())
                texts.append(cell->property("text").toString());
            return texts;
        };
        // The names of the cells in the window's accessibility tree.
        auto cellsInTree = [&] {
            QStringList names;
            QList<QAccessibleInterface *> open {QAccessible::queryAccessibleInterface(t.view.window())};
            while (!open.isEmpty()) {
                QAccessibleInterface *node = open.takeLast();
                if (!node)
                    continue;
                if (node->role() == QAccessible::Cell)
                    names.append(node->text(QAccessible::Name));
                for (int i = 0; i < node->childCount(); ++i)
                    open.append(node->child(i));
            }
            return names;
        };
        // What the tree lacks of the cells shown, or a reader's own copy of it; empty when both
        // hold them all.
        auto missingFromTree = [&] {
            const QStringList shown = shownCells();
            const QStringList tree = cellsInTree();
            QStringList missing;
            for (const QString &text : shown)
                if (!tree.contains(text))
                    missing.append(text);
            QStringList untold;
            for (QQuickItem *cell : shownCellItems())
                if (!announced.placed(cell))
                    untold.append(cell->property("text").toString());
            if (shown.size() >= 16 && missing.isEmpty() && !untold.isEmpty())
                return QStringLiteral("%1 of %2 shown cells never announced as a child of their row: %3")
                    .arg(untold.size())
                    .arg(shown.size())
                    .arg(untold.mid(0, 8).join(u'|'));
            if (shown.size() < 16)
                return QStringLiteral("%1 cells shown").arg(shown.size());
            return missing.isEmpty() ? QString()
                                     : QStringLiteral("%1 of %2 shown cells missing from a tree of %3 cells: %4")
                                           .arg(missing.size())
                                           .arg(shown.size())
                                           .arg(tree.size())
                                           .arg(missing.mid(0, 8).join(u'|'));
        };
        auto toTable = [&] {
            for (int notch = 0; notch < 400 && shownCells().size() < 16; ++notch)
                t.wheel(3);
        };
        toTable();
        QTRY_COMPARE(missingFromTree(), QString());
        const QPointer<QQuickItem> first = t.view.find(QStringLiteral("dataTable"));

        // Away to the end, where the table's row is dropped, and back.
        QMetaObject::invokeMethod(t.root, "scrollToEnd");
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QTRY_VERIFY(!first);
        toTable();
        QTRY_COMPARE(missingFromTree(), QString());
        t.view.grab(QStringLiteral("stored-table-shown-again"));
        QVERIFY(t.view.noWarnings());
    }

    // A reader keeps whether each element shows and changes that only when told. Scrolled up a
    // long table to its top, its copy of each built cell, column header and row still says what
    // the window says of it: none changed behind the reader's back.
    void aReadersCopyOfWhatShowsFollowsATable()
    {
        const ToldShowing copy; // listening from the start, as a reader on the bus is
        ShownTranscript t;
        QList<DisplayMessage> rows = questionAndTable(60);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(t.rowAt(0) && qAbs(t.distance()) < 1);
        QTRY_VERIFY(t.view.find(QStringLiteral("dataTable")));
        QQuickWindow *window = t.view.window();
        copy.meet(window);
        const QList<QAccessible::Role> parts {QAccessible::Cell, QAccessible::ColumnHeader, QAccessible::Row};
        for (int turn = 0; turn < 200 && !t.list()->property("atYBeginning").toBool(); ++turn) {
            t.wheel(2);
            QTRY_VERIFY2(
                copy.wrong(window, parts).isEmpty(), qPrintable(copy.wrong(window, parts).mid(0, 6).join(u'|')));
        }
        QVERIFY(t.list()->property("atYBeginning").toBool());
        QVERIFY(t.view.noWarnings());
    }

    // A reader learns whether an element can be seen once, when it first meets it, and after that
    // only whether it shows. The ring of a long table's rows, turned to its end, hid the places
    // past the last row; met hidden there, they stayed unseen to it once they held rows again.
    void aReadersCopyOfATablesRowsHoldsAtItsEndAndTop()
    {
        const ToldShowing copy;
        ShownTranscript t;
        QList<DisplayMessage> rows = questionAndTable(100);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(t.view.find(QStringLiteral("dataTable")));
        QQuickItem *ring = nullptr;
        for (QList<QQuickItem *> open {t.view.window()->contentItem()}; !open.isEmpty() && !ring;) {
            QQuickItem *item = open.takeLast();
            ring = item->inherits("kestrune::TableRowRing") ? item : nullptr;
            open.append(item->childItems());
        }
        QVERIFY(ring);
        const int size = ring->property("ringSize").toInt();
        QVERIFY2(size < 100, qPrintable(QString::number(size)));
        // Whether each row the ring holds from `first` shows in a place of its own.
        auto built = [ring, size](int first) {
            QSet<int> shown;
            for (QQuickItem *item : ring->childItems()) {
                if (auto *place = qobject_cast<TableRowItem *>(item); place && place->isVisible())
                    shown.insert(place->row());
            }
            for (int row = first; row < std::min(first + size, 100); ++row) {
                if (!shown.contains(row))
                    return false;
            }
            return true;
        };
        const QList<QAccessible::Role> parts {QAccessible::Cell, QAccessible::Row};
        QQuickWindow *window = t.view.window();
        // Its top built, then its end (as it streams in), met there, then its top again.
        for (const int first : {0, 100 - size / 2, 0}) {
            ring->setProperty("firstBuilt", first);
            QTRY_VERIFY(built(first));
            if (first > 0)
                copy.meet(window);
        }
        QTRY_VERIFY2(copy.wrong(window, parts).isEmpty(), qPrintable(copy.wrong(window, parts).mid(0, 6).join(u'|')));
    }
};

QTEST_MAIN(TestChatTranscriptTables)
#include "tst_ChatTranscriptTables.moc"
