/*
 * Feeds Markdown answers to a document model in pieces and checks after each piece that its blocks
 * equal a fresh parse of the text so far. RowMirror stands in for a view: it reads the rows once
 * and then changes only when the model signals, so comparing it with the model tests the signals
 * as well as the data. The table test does the same one level down, with the row model of a single
 * table. Each test builds its own document, and a mirror must be connected before the text it is
 * to follow arrives.
 */
#include "support/TestEnvironment.h"
#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"
#include "text/MarkdownDocument.h"
#include "text/MarkdownFixtures.h"
#include "text/TableRows.h"

#include <QRandomGenerator>
#include <QTest>

using namespace kestrune;

namespace {

// A view's copy of the rows, kept only through the model's signals: if a change is not
// announced, the copy drifts; if an unchanged row is announced, that is reported too.
class RowMirror : public QObject {
public:
    // Reads the present rows before connecting, so it could also join a document that already has
    // text. The slots run inside the emitting call, as both objects live in one thread, so read()
    // sees the model as it is at that signal.
    explicit RowMirror(MarkdownDocument &doc)
        : m_doc(doc)
    {
        for (int r = 0; r < doc.rowCount(); ++r)
            rows.append(read(r));
        connect(&doc, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            // Ascending order puts each new row at its model index: with rows 1 to 2 inserted into
            // [a, b], the list becomes [a, n1, b] and then [a, n1, n2, b].
            for (int r = first; r <= last; ++r)
                rows.insert(r, read(r));
        });
        connect(&doc, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { rows.remove(first, last - first + 1); });
        connect(&doc, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &tl, const QModelIndex &br) {
            for (int r = tl.row(); r <= br.row(); ++r) {
                const QVariantList now = read(r);
                // Compared before the overwrite, while the old values are still there to tell an
                // empty announcement from a real change.
                if (now == rows[r])
                    ++needlessChanges;
                rows[r] = now;
            }
        });
        connect(&doc, &QAbstractItemModel::modelReset, this, [this] {
            rows.clear();
            for (int r = 0; r < m_doc.rowCount(); ++r)
                rows.append(read(r));
        });
    }

    QVariantList read(int row) const
    {
        // The block itself too: a table cell beyond the headers is not drawn but is copied.
        QVariantList values {QVariant::fromValue(MarkdownBlocks::plainText({m_doc.blocks().at(row)}))};
        const QModelIndex i = m_doc.index(row);
        // Walks the role numbers from KindRole to UrlRole, so a role added outside that range
        // would go uncompared.
        for (int role = MarkdownDocument::KindRole; role <= MarkdownDocument::UrlRole; ++role)
            values.append(m_doc.data(i, role));
        return values;
    }

    bool matchesModel() const
    {
        if (rows.size() != m_doc.rowCount())
            return false;
        for (int r = 0; r < rows.size(); ++r) {
            if (rows[r] != read(r))
                return false;
        }
        return true;
    }

    QList<QVariantList> rows;
    // Counts rows, not signals: one dataChanged over three unchanged rows adds 3.
    int needlessChanges = 0;

private:
    MarkdownDocument &m_doc;
};

QStringList answers()
{
    // The second text mixes CRLF with bare LF, so a cut can fall between the two characters of one
    // line ending, and it stops inside an unclosed code fence. The third puts blocks of different
    // kinds directly under each other, where a new line may end the block above it.
    return {
        test::md::referenceAnswer(),
        QStringLiteral("Intro line\r\nsecond line\r\n\r\n|A|B|\r\n|-|-|\r\n|1|2|\r\nafter the table\n- item\n"
                       "```\nunterminated code\n| not a table\n# not a heading\n"),
        QStringLiteral("para\n# head\n```\n```\n\n```py\nx = 1\n```\n|x|\ntext\n10. ten\n   ![a](b)\n___\n"),
        // Markers that pair across the lines of a paragraph, and some that never pair.
        QStringLiteral("**bold\nacross** lines, `code\nspan` and [a\nlink](https://e.org/x\n) end\n"
                       "a [b] c (d) *e f\ng_h_ ``x` y\nz [q](\nr) **s\nt*\n\n|h|i|\n|-|\n|1|\n|2|3|4|\n"),
    };
}

} // namespace

class tst_MarkdownDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyCutPoint_data();
    void everyCutPoint();
    void randomDeltas();
    void setTextAndClear();
    void longParagraphAtOnce();
    void tableRowsGrowInPlace();

private:
    test::TestEnvironment m_env;
};

void tst_MarkdownDocument::everyCutPoint_data()
{
    QTest::addColumn<QString>("text");
    const QStringList texts = answers();
    for (int i = 0; i < texts.size(); ++i)
        QTest::addRow("answer %d", i) << texts[i];
}

void tst_MarkdownDocument::everyCutPoint()
{
    QFETCH(QString, text);
    MarkdownDocument doc;
    RowMirror mirror(doc);
    // Each pass adds one character: at cut 3 it appends text[2], and the prefix to compare with is
    // the first three characters. The explicit QFAILs report the cut, which a QCOMPARE would not.
    for (qsizetype cut = 1; cut <= text.size(); ++cut) {
        doc.append(text.mid(cut - 1, 1));
        const QStringView prefix = QStringView(text).left(cut);
        if (doc.blocks() != MarkdownBlocks::parse(prefix))
            QFAIL(qPrintable(QStringLiteral("differs after %1 characters").arg(cut)));
        if (!mirror.matchesModel())
            QFAIL(qPrintable(QStringLiteral("a change went unannounced after %1 characters").arg(cut)));
        // Drawn in pieces while it grows, a row's rich text is the whole text's; code has none.
        for (int row = 0; row < doc.rowCount(); ++row) {
            const MarkdownBlock block = doc.block(row);
            const QString expected
                = block.kind == MarkdownBlock::Kind::CodeBlock ? QString() : InlineMarkdown::richText(block.text);
            if (doc.richTextAt(row) != expected)
                QFAIL(qPrintable(QStringLiteral("row %1 drawn wrong after %2 characters").arg(row).arg(cut)));
        }
    }
    QCOMPARE(mirror.needlessChanges, 0);
    QCOMPARE(doc.plainText(), MarkdownBlocks::plainText(text));
}

void tst_MarkdownDocument::randomDeltas()
{
    for (const QString &text : answers()) {
        for (quint32 seed = 1; seed <= 20; ++seed) {
            QRandomGenerator random(seed);
            MarkdownDocument doc;
            RowMirror mirror(doc);
            qsizetype at = 0;
            while (at < text.size()) {
                // bounded(24) gives 0 to 23, so a piece has 1 to 24 characters and the loop always
                // advances. The last piece may ask for more than is left: with 30 characters, at
                // 20 and size 24, mid() gives 10 and at stops at 30.
                const qsizetype size = 1 + random.bounded(24);
                doc.append(text.mid(at, size));
                at = std::min(text.size(), at + size);
                QCOMPARE(doc.blocks(), MarkdownBlocks::parse(QStringView(text).left(at)));
                QVERIFY(mirror.matchesModel());
            }
            QCOMPARE(mirror.needlessChanges, 0);
        }
    }
}

void tst_MarkdownDocument::setTextAndClear()
{
    MarkdownDocument doc;
    RowMirror mirror(doc);
    doc.setText(QStringLiteral("# A\nbody"));
    QCOMPARE(doc.rowCount(), 2);
    // A continuation appends: the heading row is not announced again.
    int changedHeading = 0;
    // A changed range starts at its top row, so testing the first index finds each range that
    // includes the heading, row 0.
    connect(
        &doc, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &tl) { changedHeading += tl.row() == 0; });
    doc.setText(QStringLiteral("# A\nbody text"));
    QCOMPARE(changedHeading, 0);
    QCOMPARE(doc.data(doc.index(1), MarkdownDocument::TextRole).toString(), QStringLiteral("body text"));
    // Any other text replaces the blocks.
    doc.setText(QStringLiteral("- x"));
    QCOMPARE(doc.blocks(), MarkdownBlocks::parse(u"- x"));
    QVERIFY(mirror.matchesModel());
    doc.clear();
    QCOMPARE(doc.rowCount(), 0);
    QCOMPARE(doc.plainText(), QString());
    QVERIFY(mirror.matchesModel());
}

// A paragraph longer than a streamed one waits for its closing marker, given at once and ending
// on that marker's line, is drawn as the finished paragraph is.
void tst_MarkdownDocument::longParagraphAtOnce()
{
    QString text = QStringLiteral("**bold from here");
    // Each added line has 50 characters, so from the opening 16 it takes 410 rounds to pass 20480,
    // ending at 20516.
    while (text.size() < 20 * 1024)
        text += QStringLiteral("\nand on through another line of the same paragraph");
    text += QStringLiteral("\nto here** and after");
    const QString finished = InlineMarkdown::richText(MarkdownBlocks::parse(text).first().text);
    // Makes sure the expected text is itself bold; without this, two equally unpaired results
    // would compare equal.
    QVERIFY(finished.contains(QLatin1String("<b>")));
    MarkdownDocument doc;
    doc.setText(text);
    QCOMPARE(doc.rowCount(), 1);
    QCOMPARE(doc.richTextAt(0), finished);
    QCOMPARE(doc.data(doc.index(0), MarkdownDocument::RichTextRole).toString(), finished);
}

// A table that streams keeps one model of its rows: a row that comes in is inserted, only the
// unfinished last row changes, and the rows a view holds are always the table's.
void tst_MarkdownDocument::tableRowsGrowInPlace()
{
    QString text = QStringLiteral("Intro\n\n| a | b | c |\n|---|---|---|\n");
    for (int row = 1; row <= 12; ++row)
        text += QStringLiteral("| %1 | x%1 | `y|z` %1 |\n").arg(row);
    text += QStringLiteral("| short |\n| 1 | 2 | 3 | 4 |\nAfter the table\n");
    // The delimiter line has 13 characters and its line break, hence 14: opened is the cut at
    // which that line is complete.
    const qsizetype opened = text.indexOf(QLatin1String("|---|---|---|\n")) + 14;
    MarkdownDocument doc;
    TableRows *model = nullptr;
    QList<QStringList> mirror;
    int earlierRowsChanged = 0;
    for (qsizetype cut = 1; cut <= text.size(); ++cut) {
        doc.append(text.mid(cut - 1, 1));
        const int row = doc.rowCount() > 1 ? 1 : -1;
        const MarkdownBlock block = doc.block(row);
        // From its delimiter line on (a line before it may show as a table and then not).
        if (cut < opened || block.kind != MarkdownBlock::Kind::Table)
            continue;
        if (!model) {
            model = doc.tableRowsAt(row);
            QVERIFY(model);
            for (int r = 0; r < model->rowCount(); ++r)
                mirror.append(model->index(r).data(TableRows::CellsRole).toStringList());
            connect(model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int first, int last) {
                for (int r = first; r <= last; ++r)
                    mirror.insert(r, model->index(r).data(TableRows::CellsRole).toStringList());
            });
            connect(model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int first, int last) { mirror.remove(first, last - first + 1); });
            connect(model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &to) {
                for (int r = from.row(); r <= to.row(); ++r) {
                    // Adds 1 for a changed row that is not the last: with five rows, row 3 counts
                    // and row 4 does not.
                    earlierRowsChanged += r < model->rowCount() - 1;
                    mirror[r] = model->index(r).data(TableRows::CellsRole).toStringList();
                }
            });
            // QFAIL returns from the lambda alone, but the failure is recorded and fails the test.
            connect(model, &QAbstractItemModel::modelReset, this, [&] { QFAIL("the table's rows were reset"); });
        }
        if (doc.tableRowsAt(row) != model)
            QFAIL(qPrintable(QStringLiteral("the table's model was replaced after %1 characters: %2")
                                 .arg(cut)
                                 .arg(text.left(cut).right(20))));
        QList<QStringList> expected;
        for (const QStringList &cells : block.rows)
            expected.append(TableRows::shownCells(cells, block.headers.size()));
        if (mirror != expected)
            QFAIL(qPrintable(QStringLiteral("the rows shown differ after %1 characters").arg(cut)));
    }
    // If no cut had shown a table, each pass would have ended at the continue without comparing.
    QVERIFY(model);
    // Twelve numbered rows, the short one and the one with four cells; the line after the table is
    // not a row.
    QCOMPARE(mirror.size(), 14);
    QCOMPARE(earlierRowsChanged, 0);
}

QTEST_GUILESS_MAIN(tst_MarkdownDocument)
#include "tst_MarkdownDocument.moc"
