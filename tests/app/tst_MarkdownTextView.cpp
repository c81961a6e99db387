#include "app/TextLinks.h"
#include "core/Delay.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"
#include "text/MarkdownFixtures.h"
#include "text/TableRows.h"
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMetaEnum>
#include <QMimeData>
#include <QPainter>
#include <QQmlProperty>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>

#include <QTest>
#include <QUrl>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QByteArray kAnswerView = "import QtQuick\nimport Kestrune\n"
                               "Rectangle { width: 560; height: 1100; color: Theme.background\n"
                               "  MarkdownTextView { objectName: \"markdown\"; x: 12; y: 12; width: 536 } }";

// A large picture, so that the view must scale it down to its 400 by 300 box.
QString writePicture(const QString &folder)
{
    QImage picture(1600, 900, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 1600, 900);
    gradient.setColorAt(0, QColor(30, 90, 200));
    gradient.setColorAt(1, QColor(240, 160, 40));
    painter.fillRect(picture.rect(), gradient);
    painter.end();
    const QString path = folder + QStringLiteral("/chart.png");
    picture.save(path);
    return path;
}

} // namespace

class tst_MarkdownTextView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }
    void referenceAnswer();
    void streamingKeepsEarlierBlocks();
    void tableDrawsItsRowsAsTheyChange();
    void tableRowPlacesACellPerColumn();
    void tableRingHandsRowsOnInTurn();
    void tableForReaders();
    void codeCopy();
    void longBlocksMadeATurnLaterAtTheirHeight();
    void fileLinkAsksFirst();
    void growingParagraphShowsItsMarkup();
    void longRunWrappedAnywhere();

private:
    TestEnvironment m_env;
};

void tst_MarkdownTextView::referenceAnswer()
{
    ViewFixture view;
    QVERIFY(view.loadInline(kAnswerView));
    QObject *markdown = view.findObject(QStringLiteral("markdown"));
    const QString picture = writePicture(m_env.root());
    markdown->setProperty("text", md::referenceAnswer(QUrl::fromLocalFile(picture).toString()));

    QQuickItem *image = nullptr;
    QVERIFY(waitUntil([&] {
        image = view.find(QStringLiteral("markdownImage"));
        return image && image->property("status").toInt() == 1; // Image.Ready
    }));
    QVERIFY(image->property("paintedWidth").toReal() <= 400);
    QVERIFY(image->property("paintedHeight").toReal() <= 300);
    QCOMPARE(image->property("sourceSize").toSize(), QSize(400, 300));
    // The remote image is never fetched: its block shows the fallback with its alt text.
    QStringList fallbacks;
    for (int i = 0; i < 20; ++i) {
        QObject *block = view.findObject(QStringLiteral("block%1").arg(i));
        if (QObject *label = block ? view.findObject(QStringLiteral("imageFallbackLabel"), block) : nullptr) {
            if (label->property("visible").toBool())
                fallbacks.append(label->property("text").toString());
        }
    }
    QCOMPARE(fallbacks, QStringList {QStringLiteral("remote")});

    // The table shows three cells in every row: the short row padded, the long row cut.
    QObject *table = nullptr;
    for (int i = 0; i < 20 && !table; ++i) {
        QObject *block = view.findObject(QStringLiteral("block%1").arg(i));
        if (block && block->property("kind").toString() == QLatin1String("table"))
            table = block;
    }
    QVERIFY(table);
    // Its rows are a model that grows in place while an answer streams.
    auto *rows = qobject_cast<QAbstractItemModel *>(table->property("rows").value<QObject *>());
    QVERIFY(rows);
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(rows->index(0, 0).data(TableRows::CellsRole).toStringList(), (QStringList {"a.txt", "3 kB", ""}));
    QCOMPARE(rows->index(1, 0).data(TableRows::CellsRole).toStringList(), (QStringList {"b.txt", "9 kB", "**big**"}));

    QVERIFY(view.noWarnings());
    view.grab(QStringLiteral("reference-answer"));
    ViewFixture::usePalette(true);
    view.grab(QStringLiteral("reference-answer-dark"));
}

void tst_MarkdownTextView::streamingKeepsEarlierBlocks()
{
    ViewFixture view;
    QVERIFY(view.loadInline(kAnswerView));
    QObject *markdown = view.findObject(QStringLiteral("markdown"));
    markdown->setProperty("text", QStringLiteral("# Title\nFirst para"));
    QPointer<QObject> heading = view.findObject(QStringLiteral("block0"));
    QVERIFY(heading);
    markdown->setProperty("text", QStringLiteral("# Title\nFirst paragraph grows\n\n- item"));
    QCOMPARE(view.findObject(QStringLiteral("block0")), heading.data());
    QCOMPARE(view.findObject(QStringLiteral("block2"))->property("kind").toString(), QStringLiteral("bullet"));
    QVariant plain;
    QVERIFY(QMetaObject::invokeMethod(markdown, "plainText", Q_RETURN_ARG(QVariant, plain)));
    QCOMPARE(plain.toString(), QStringLiteral("Title\nFirst paragraph grows\n• item"));
}

// A table draws the cells of its rows as they are, row by row, whichever row it drew before:
// when its rows grow, when the text that made it gives way to a shorter table, and again.
void tst_MarkdownTextView::tableDrawsItsRowsAsTheyChange()
{
    ViewFixture view;
    QVERIFY(view.loadInline(kAnswerView));
    QObject *markdown = view.findObject(QStringLiteral("markdown"));
    auto drawn = [&view] {
        QStringList texts;
        QList<QQuickItem *> open {view.find(QStringLiteral("dataTable"))};
        while (!open.isEmpty()) {
            QQuickItem *item = open.takeFirst();
            if (!item || !item->isVisible())
                continue;
            if (item->inherits("QQuickText"))
                texts.append(item->property("text").toString());
            open = item->childItems() + open;
        }
        return texts.join(u' ');
    };
    const QString head = QStringLiteral("| A | B |\n|---|---|\n");
    markdown->setProperty("text", head + QStringLiteral("| 1 | one |\n| 2 | two |\n| 3 | th"));
    QTRY_COMPARE(drawn(), QStringLiteral("1 one 2 two 3 th"));
    markdown->setProperty("text", head + QStringLiteral("| 1 | one |\n| 2 | two |\n| 3 | three |\n| 4 | four |"));
    QTRY_COMPARE(drawn(), QStringLiteral("1 one 2 two 3 three 4 four"));
    markdown->setProperty("text", head + QStringLiteral("| <b>x</b> | &amp; |"));
    QTRY_COMPARE(drawn(), QStringLiteral("<b>x</b> &amp;"));
    markdown->setProperty("text", head + QStringLiteral("| <b>x</b> | &amp; |\n| 5 | five |"));
    QTRY_COMPARE(drawn(), QStringLiteral("<b>x</b> &amp; 5 five"));
    // A table of another width: a cell per column, no more and no fewer.
    markdown->setProperty(
        "text", QStringLiteral("| A | B | C |\n|---|---|---|\n| 6 | six | VI |\n| 7 | seven | VII |"));
    QTRY_COMPARE(drawn(), QStringLiteral("6 six VI 7 seven VII"));

    // The cells take the palette's text colour, as the headers do, when the palette changes.
    auto colours = [&view](const char *type) {
        QSet<QString> found;
        QList<QQuickItem *> open {view.find(QStringLiteral("dataTable"))};
        while (!open.isEmpty()) {
            QQuickItem *item = open.takeFirst();
            if (!item->isVisible())
                continue;
            if (item->inherits(type))
                found.insert(item->property("color").value<QColor>().name());
            open += item->childItems();
        }
        return found;
    };
    const QSet<QString> light = colours("QQuickText");
    QCOMPARE(light.size(), 1);
    QCOMPARE(colours("QQuickTextEdit"), light);
    ViewFixture::usePalette(true);
    QTRY_VERIFY(colours("QQuickText") != light);
    QCOMPARE(colours("QQuickText"), colours("QQuickTextEdit"));
    QVERIFY(view.noWarnings());

    // Rows given as a list rather than a model are drawn the same, and again when they change.
    ViewFixture listed;
    QVERIFY(listed.loadInline(QByteArrayLiteral(R"(
import QtQuick
import Kestrune
TableBlockView { width: 400; headers: ["A", "B"]; rows: [["1", "one"], ["2", "two"]] })")));
    QObject *table = listed.findObject(QStringLiteral("dataTable"));
    QVERIFY(table);
    auto listedCells = [&listed] {
        QStringList texts;
        QList<QQuickItem *> open {listed.find(QStringLiteral("dataTable"))};
        while (!open.isEmpty()) {
            QQuickItem *item = open.takeFirst();
            if (item->isVisible() && item->inherits("QQuickText"))
                texts.append(item->property("text").toString());
            open = item->childItems() + open;
        }
        return texts.join(u' ');
    };
    QTRY_COMPARE(listedCells(), QStringLiteral("1 one 2 two"));
    table->setProperty("rows", QVariantList {QStringList {QStringLiteral("3"), QStringLiteral("three")}});
    QTRY_COMPARE(listedCells(), QStringLiteral("3 three"));
    QVERIFY(listed.noWarnings());
}

// A built table row has one text per column, at its column's place and as wide, whatever
// columns it is given next; a cell it has no text for is empty.
void tst_MarkdownTextView::tableRowPlacesACellPerColumn()
{
    ViewFixture view;
    QVERIFY(view.loadInline(QByteArrayLiteral(R"(
import QtQuick
import Kestrune
Item {
    width: 300; height: 40
    Component { id: cell; Text {} }
    TableRowRing {
        objectName: "ring"; width: 300; rowHeight: 20; rowStride: 21
        rowCount: 1; ringSize: 1; placeCount: 1; list: [["a", "b"]]
        cell: cell; columnEdges: [0, 40, 90]
    }
})")));
    QQuickItem *ring = view.find(QStringLiteral("ring"));
    QVERIFY(ring && ring->childItems().size() == 1);
    QQuickItem *row = ring->childItems().first();
    auto placed = [row] {
        QStringList texts;
        for (QQuickItem *text : row->childItems())
            texts.append(
                QStringLiteral("%1@%2+%3").arg(text->property("text").toString()).arg(text->x()).arg(text->width()));
        return texts.join(u' ');
    };
    QCOMPARE(placed(), QStringLiteral("a@0+40 b@40+50"));
    ring->setProperty("columnEdges", QVariantList {0, 30, 70, 100});
    QCOMPARE(placed(), QStringLiteral("a@0+30 b@30+40 @70+30"));
    ring->setProperty(
        "list", QVariantList {QStringList {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}});
    QCOMPARE(placed(), QStringLiteral("x@0+30 y@30+40 z@70+30"));
    ring->setProperty("columnEdges", QVariantList {0, 50});
    QCOMPARE(placed(), QStringLiteral("x@0+50"));
    QVERIFY(view.noWarnings());
}

// As a long table scrolls, its ring of built rows comes to show exactly the rows from the first
// built on, each in its own place with its own cells, stacked in reading order; a row still in
// reach keeps the item that showed it, and only rows that leave hand their places on.
void tst_MarkdownTextView::tableRingHandsRowsOnInTurn()
{
    ViewFixture view;
    QVERIFY(view.loadInline(QByteArrayLiteral(R"(
import QtQuick
import Kestrune
TableBlockView {
    width: 400
    headers: ["Row", "Note"]
    rows: { const made = []; for (let r = 0; r < 100; ++r) made.push(["r" + r, "note " + r]); return made }
})")));
    QQuickItem *table = view.find(QStringLiteral("dataTable"));
    QVERIFY(table);
    QQuickItem *ring = nullptr;
    for (QQuickItem *item : table->findChildren<QQuickItem *>()) {
        if (item->inherits("kestrune::TableRowRing"))
            ring = item;
    }
    QVERIFY(ring);
    const double stride = table->property("rowStride").toDouble();
    const double top = table->property("gridTop").toDouble();
    QVERIFY(stride > 0);
    // The shown rows from `from`, each as the item that shows it, read in stacking order. A place
    // the ring has turned past the last row keeps showing the row it had, above them.
    auto shown = [ring, stride](QString *fault, int from = 0) {
        QList<std::pair<int, QQuickItem *>> rows;
        for (QQuickItem *place : ring->childItems()) {
            if (!place->isVisible())
                continue;
            const int row = qRound(place->y() / stride);
            if (row < from)
                continue;
            QStringList texts;
            for (QQuickItem *text : place->childItems())
                texts.append(text->property("text").toString());
            if (texts != QStringList {QStringLiteral("r%1").arg(row), QStringLiteral("note %1").arg(row)})
                *fault += QStringLiteral("row %1 shows %2; ").arg(row).arg(texts.join(u','));
            if (!rows.isEmpty() && rows.last().first >= row)
                *fault += QStringLiteral("row %1 is stacked after row %2; ").arg(row).arg(rows.last().first);
            rows.append({row, place});
        }
        return rows;
    };
    QHash<int, QQuickItem *> before;
    // Down a row at a time, a step of the ring, a long way, back up, to the end, there with a
    // taller and a shorter view (a ring of another size), and to the start.
    int rowsBefore = 5;
    for (const auto &[firstInView, rowsInView] : std::initializer_list<std::pair<int, int>> {{0, 5}, {1, 5}, {9, 5},
             {17, 5}, {40, 5}, {33, 5}, {25, 5}, {92, 5}, {84, 14}, {66, 30}, {95, 3}, {70, 6}, {0, 5}}) {
        table->setProperty("shownArea", QRectF(0, top + firstInView * stride, 400, rowsInView * stride));
        const int first = table->property("firstBuilt").toInt();
        const int last = std::min(99, first + table->property("ringSize").toInt() - 1);
        QVERIFY(first <= firstInView && last >= firstInView + rowsInView);
        // A ring of another size hands its rows out to places anew.
        if (std::exchange(rowsBefore, rowsInView) != rowsInView)
            before.clear();
        // The rows are built a few at a time, those in view first.
        QString fault;
        auto caughtUp = [&] {
            fault.clear();
            const QList<std::pair<int, QQuickItem *>> now = shown(&fault, first);
            if (fault.isEmpty()
                && (now.size() != last - first + 1 || now.first().first != first || now.last().first != last))
                fault = QStringLiteral("%1 rows shown from row %2, rows %3 to %4 built")
                            .arg(now.size())
                            .arg(now.isEmpty() ? -1 : now.first().first)
                            .arg(first)
                            .arg(last);
            return fault.isEmpty();
        };
        QTRY_VERIFY2(caughtUp(), qPrintable(fault));
        const QList<std::pair<int, QQuickItem *>> rows = shown(&fault, first);
        shown(&fault); // a place kept past the ring shows its own row too, in order
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("from row %1: %2").arg(firstInView).arg(fault)));
        QCOMPARE(rows.size(), last - first + 1);
        QCOMPARE(rows.first().first, first);
        QCOMPARE(rows.last().first, last);
        QHash<int, QQuickItem *> now;
        for (const auto &[row, place] : rows) {
            now.insert(row, place);
            if (before.contains(row))
                QVERIFY2(before.value(row) == place, qPrintable(QStringLiteral("row %1 changed places").arg(row)));
        }
        before = now;
    }
    QVERIFY(view.noWarnings());
}

// A table as a reader meets it: every cell at the start of its column whichever way its words
// run, a scroll bar shown while columns are out of view, and for a screen reader a table of
// column headers and rows of cells, each named with its text and none with all of them.
void tst_MarkdownTextView::tableForReaders()
{
    ViewFixture view;
    QVERIFY(view.loadInline(QByteArrayLiteral(R"(
import QtQuick
import Kestrune
Rectangle {
    width: 320; height: 200; color: "white"
    TableBlockView {
        width: 320
        headers: ["Name", "Note"]
        rows: [["a name far wider than the others, which widens its column well beyond the whole table", "first"],
               ["\u05e9\u05dc\u05d5\u05dd", "second"]]
    }
})")));
    QQuickItem *table = view.find(QStringLiteral("dataTable"));
    QVERIFY(table);
    auto cell = [table](const QString &text) -> QQuickItem * {
        for (QQuickItem *item : table->findChildren<QQuickItem *>()) {
            if (item->inherits("QQuickText") && item->isVisible() && item->property("text").toString() == text)
                return item;
        }
        return nullptr;
    };
    QTRY_VERIFY(cell(QStringLiteral("second")));
    // The right-to-left cell's words start where its column does, not at the far end of a
    // column that the long name made wider than the table.
    QQuickItem *hebrew = cell(QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"));
    QVERIFY(hebrew);
    QVERIFY2(hebrew->width() > 400, qPrintable(QString::number(hebrew->width())));
    const QImage shot(view.grab(QStringLiteral("table-for-readers")));
    const QRectF place = hebrew->mapRectToScene(QRectF(0, 0, hebrew->width(), hebrew->height()));
    int inkFrom = -1;
    for (int x = 0; x < shot.width() && inkFrom < 0; ++x) {
        for (int y = int(place.top()) + 2; y < int(place.bottom()) - 2 && inkFrom < 0; ++y)
            inkFrom = qGray(shot.pixel(x, y)) < 128 ? x : -1;
    }
    QVERIFY2(inkFrom >= 0 && inkFrom < place.left() + 60, qPrintable(QString::number(inkFrom)));
    // Columns beyond the table's width: its scroll bar shows, not only while it moves.
    QQuickItem *bar = view.find(QStringLiteral("tableScrollBar"));
    QVERIFY(bar && bar->isVisible());
    QTRY_VERIFY(bar->property("contentItem").value<QQuickItem *>()->opacity() > 0.5);

    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(table);
    QVERIFY(reader);
    QCOMPARE(reader->role(), QAccessible::Table);
    QStringList found;
    const auto walk = [&found](auto &&self, QAccessibleInterface *node, int depth) -> void {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (!child || child->state().invisible)
                continue;
            const QString role
                = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(child->role()));
            if (child->role() != QAccessible::ScrollBar)
                found.append(QString(depth * 2, u' ') + role + u' ' + child->text(QAccessible::Name));
            self(self, child, depth + 1);
        }
    };
    walk(walk, reader, 0);
    QCOMPARE(found,
        (QStringList {QStringLiteral("ColumnHeader Name"), QStringLiteral("ColumnHeader Note"), QStringLiteral("Row "),
            QStringLiteral(
                "  Cell a name far wider than the others, which widens its column well beyond the whole table"),
            QStringLiteral("  Cell first"), QStringLiteral("Row "),
            QStringLiteral("  Cell ") + QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"),
            QStringLiteral("  Cell second")}));
    QVERIFY(view.noWarnings());
}

void tst_MarkdownTextView::codeCopy()
{
    Delay::setScale(0.05); // the check mark's two seconds pass in 100 ms
    ViewFixture view;
    QVERIFY(view.loadInline(kAnswerView));
    QObject *markdown = view.findObject(QStringLiteral("markdown"));
    const QString code = QStringLiteral("  first line  \n\tsecond <b>&</b>\n");
    markdown->setProperty("text", QStringLiteral("Before\n```sh\n%1```\nAfter").arg(code));
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));

    QQuickItem *icon = view.find(QStringLiteral("copyCodeIcon"));
    QCOMPARE(icon->property("name").toString(), QStringLiteral("doc.on.doc"));
    view.grab(QStringLiteral("code-before-copy")); // also lays the blocks out
    QVERIFY(view.click(QStringLiteral("copyCodeButton")));
    QCOMPARE(QGuiApplication::clipboard()->text(), code.chopped(1)); // the code lines, without fences
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList {QStringLiteral("text/plain")});
    QCOMPARE(icon->property("name").toString(), QStringLiteral("checkmark"));
    view.grab(QStringLiteral("code-copied"));
    QTRY_COMPARE_WITH_TIMEOUT(icon->property("name").toString(), QStringLiteral("doc.on.doc"), 5000);
    QVERIFY(view.noWarnings());
}

// In the transcript a stored code block or table is made a turn after its row, which meanwhile
// stands at the height the block will have: rows placed around it do not move once it is made.
void tst_MarkdownTextView::longBlocksMadeATurnLaterAtTheirHeight()
{
    ViewFixture view;
    QObject *root = view.loadInline(QByteArrayLiteral(R"(
import QtQuick
import Kestrune
Item {
    id: host
    width: 520; height: 400
    property var blocks: []
    Component { id: maker; MarkdownBlockView { standalone: false; width: 480 } }
    function make(cases) {
        const seen = []
        for (const properties of cases) {
            const block = maker.createObject(host, properties)
            blocks.push(block)
            seen.push([block.made, block.item !== null, block.awaitedHeight])
        }
        return seen
    }
    function madeHeights() {
        return blocks.map(block => block.made && block.item ? block.implicitHeight : -1)
    }
})"));
    QVERIFY(root);
    const auto table = [](int rows, int width) {
        QVariantList made;
        for (int r = 0; r < rows; ++r)
            made.append(QStringList {QStringLiteral("row %1").arg(r), QString(width, u'w')});
        return QVariantMap {{QStringLiteral("kind"), QStringLiteral("table")},
            {QStringLiteral("headers"), QStringList {QStringLiteral("Name"), QStringLiteral("Notes")}},
            {QStringLiteral("rows"), made}};
    };
    const auto code = [](int lines, int width) {
        QStringList made;
        for (int l = 0; l < lines; ++l)
            made.append(QStringLiteral("x = %1 ").arg(l) + QString(width, u'y'));
        return QVariantMap {
            {QStringLiteral("kind"), QStringLiteral("code")}, {QStringLiteral("text"), made.join(u'\n')}};
    };
    const QVariantList cases {code(1, 0), code(240, 30), code(12, 200), table(1, 4), table(150, 20), table(3, 300),
        QVariantMap {{QStringLiteral("kind"), QStringLiteral("paragraph")},
            {QStringLiteral("richText"), QStringLiteral("Hello")}}};
    QVariant seen;
    QVERIFY(QMetaObject::invokeMethod(root, "make", Q_RETURN_ARG(QVariant, seen), Q_ARG(QVariant, cases)));
    const QVariantList atFirst = seen.toList();
    QCOMPARE(atFirst.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QVariantList first = atFirst[i].toList();
        const bool later = i < cases.size() - 1;
        QVERIFY2(first[0].toBool() != later && first[1].toBool() != later, qPrintable(QString::number(i)));
    }
    QVariant heights;
    QTRY_VERIFY((QMetaObject::invokeMethod(root, "madeHeights", Q_RETURN_ARG(QVariant, heights)),
        !heights.toList().contains(-1)));
    for (int i = 0; i < cases.size() - 1; ++i) {
        const double awaited = atFirst[i].toList()[2].toDouble();
        const double made = heights.toList()[i].toDouble();
        QVERIFY2(qAbs(awaited - made) < 1,
            qPrintable(QStringLiteral("block %1 awaited %2, made %3").arg(i).arg(awaited).arg(made)));
    }
    QVERIFY(view.noWarnings());
}

void tst_MarkdownTextView::fileLinkAsksFirst()
{
    QList<QUrl> opened;
    TextLinks::instance().setOpener([&](const QUrl &url) { opened.append(url); });
    ViewFixture view;
    QVERIFY(view.loadInline(kAnswerView));
    view.findObject(QStringLiteral("markdown"))
        ->setProperty("text", QStringLiteral("See [the plan](file:///home/u/My%20Plans/plan.md)."));
    QObject *dialog = view.findObject(QStringLiteral("fileLinkConfirmation"));
    QVERIFY(dialog);

    view.grab(QStringLiteral("file-link")); // lays the text out
    QQuickItem *text = view.find(QStringLiteral("inlineText"));
    QVERIFY(text);
    QRectF letter; // the "t" of "the plan"
    QVERIFY(QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, letter), Q_ARG(int, 5)));
    QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, text->mapToScene(letter.center()).toPoint());
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("path").toString(), QStringLiteral("/home/u/My Plans/plan.md"));
    QVERIFY(opened.isEmpty());
    view.grab(QStringLiteral("file-link-confirmation"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QCOMPARE(opened, QList<QUrl> {QUrl(QStringLiteral("file:///home/u/My%20Plans/plan.md"))});
    TextLinks::instance().setOpener({});
    QVERIFY(view.noWarnings());
}

namespace {

// A document's text in runs of one look: the text, then what it looks like.
QStringList runsOf(const QTextDocument &document)
{
    QStringList runs;
    QString lastLook;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            const QString look = QStringLiteral("%1 %2 %3 %4 %5 %6")
                                     .arg(f.fontWeight())
                                     .arg(f.fontItalic())
                                     .arg(f.fontFamilies().toStringList().join(u','))
                                     .arg(f.anchorHref(), f.foreground().color().name(), f.background().color().name());
            if (!runs.isEmpty() && look == lastLook) {
                runs.last() += fragment.text();
            } else {
                runs << look << fragment.text();
                lastLook = look;
            }
        }
        runs << QStringLiteral("\u00b6");
    }
    return runs;
}

} // namespace

// A paragraph that streams is changed only where its markup changed, yet shows at every step
// what its whole markup shows: escaped characters, markers that pair later and change the text
// before them, links and code.
void tst_MarkdownTextView::growingParagraphShowsItsMarkup()
{
    ViewFixture view;
    QVERIFY(view.loadInline(kAnswerView));
    QObject *markdown = view.findObject(QStringLiteral("markdown"));
    const QStringList answers {
        QStringLiteral("Plain words & <tags> \"quoted\" grow, then **bold** and *it* and `code` and "
                       "[a link](https://example.org/a?b=1&c=2) end."),
        QStringLiteral("A **stray marker that pairs much later, after `code` and words** then more."),
        QStringLiteral("Start *one **two** three* [label **b**](https://e.org) tail `a<b` & done **"),
        // A model writing markup of its own: it shows as written.
        QStringLiteral("Raw &lt;b&gt; </span><span style=\"color:red\">x</span> &amp;amp; &#39; "
                       "[q](https://e.org/\"q\"<>) **a** <i>not</i> `</code>`"),
    };
    for (const QString &answer : answers) {
        markdown->setProperty("text", QString());
        for (qsizetype size = 1; size <= answer.size(); size += 3) {
            markdown->setProperty("text", answer.left(size));
            QQuickItem *text = view.find(QStringLiteral("inlineText"), view.findObject(QStringLiteral("block0")));
            QVERIFY(text);
            QTextDocument *shown = text->property("textDocument").value<QQuickTextDocument *>()->textDocument();
            QString markup = text->property("markup").toString();
            const QVariantMap replacements
                = view.findObject(QStringLiteral("textFeed"), text)->property("replacements").toMap();
            for (auto it = replacements.cbegin(); it != replacements.cend(); ++it)
                markup.replace(it.key(), it.value().toString());
            QTextDocument whole;
            whole.setDefaultFont(shown->defaultFont());
            whole.setHtml(markup);
            QCOMPARE(runsOf(*shown), runsOf(whole));
        }
    }
    QVERIFY(view.noWarnings());
}

// A paragraph holding thousands of characters without a space (an encoded key or picture, or a
// model repeating itself) is wrapped anywhere, since wrapped at word ends each change of it would
// take the square of its length to lay out; words and long addresses stay wrapped at word ends.
void tst_MarkdownTextView::longRunWrappedAnywhere()
{
    ViewFixture view;
    QVERIFY(view.loadInline(kAnswerView));
    QObject *markdown = view.findObject(QStringLiteral("markdown"));
    auto inlineText
        = [&] { return view.find(QStringLiteral("inlineText"), view.findObject(QStringLiteral("block0"))); };
    const QString address = QStringLiteral("https://example.org/") + QString(1900, u'x');
    // The key grows as a reply's text does; about 2,000 characters is where wrapping changes.
    QString growing = QStringLiteral("The key: ");
    for (int run = 500; run <= 3000; run += 500) {
        growing += QString(500, u'Q');
        markdown->setProperty("text", growing);
        QTRY_VERIFY(inlineText());
        if (run != 2000)
            QCOMPARE(inlineText()->property("wrapMode").toInt() == QTextOption::WrapAnywhere, run > 2000);
    }
    QTRY_VERIFY(inlineText()->property("contentWidth").toDouble() <= inlineText()->width() + 1);
    QVERIFY(inlineText()->property("lineCount").toInt() > 5);

    // Shown again from its start with only words and addresses, one of them behind a link's
    // label: wrapped at word ends again.
    markdown->setProperty("text",
        QStringLiteral("Words, then ") + address + QStringLiteral(" and [a map](") + address + address
            + QStringLiteral(") end it."));
    QTRY_COMPARE(inlineText()->property("wrapMode").toInt(), int(QTextOption::WrapAtWordBoundaryOrAnywhere));
    QCOMPARE(inlineText()->property("links").toList().size(), 1);
    QVERIFY(view.noWarnings());
}

QTEST_MAIN(tst_MarkdownTextView)
#include "tst_MarkdownTextView.moc"
