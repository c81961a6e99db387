/*
 * Checks how a selection running over several blocks of a chat message is copied and shown.
 * kAnswer parses into six blocks, numbered 0 to 5: the heading, two paragraphs, two list items and
 * the code. A test hands over both ends as block, offset and shown text; text() then gets block
 * texts through the function passed to it, and rangeIn answers for one block. Offsets count in the
 * shown text, so the stars around "pot" and the list bullets take up no positions.
 */
#include "chat/TranscriptSelection.h"
#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;

namespace {

// An answer of a heading, two paragraphs, a list and a code block, as its blocks read.
const QString kAnswer = QStringLiteral("## Brewing\n\nWarm the **pot** first.\n\nThen pour.\n\n"
                                       "- one cup\n- two cups\n\n```\nbrew()\n```");

// Text of one block as it is copied, bullet included: block 3 starts with "• one" here but with
// "one" in shown(). A number outside the answer yields a default block, since value() does not
// fail.
QString whole(int block)
{
    return MarkdownBlocks::plainText(QList<MarkdownBlock> {MarkdownBlocks::parse(kAnswer).value(block)});
}

// What the block's text item shows: its inline text without a bullet.
QString shown(int block)
{
    const MarkdownBlock b = MarkdownBlocks::parse(kAnswer).value(block);
    return b.kind == MarkdownBlock::Kind::CodeBlock ? b.text : InlineMarkdown::plainText(b.text);
}

} // namespace

class TestTranscriptSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a selection copies: blocks in reading order, one to a line, whichever way it was
    // made; the ends as far as the selection reaches into them.
    void text_data()
    {
        QTest::addColumn<int>("anchorBlock");
        QTest::addColumn<int>("anchorAt");
        QTest::addColumn<int>("focusBlock");
        QTest::addColumn<int>("focusAt");
        QTest::addColumn<QString>("expected");
        const int end = TranscriptSelection::endOfBlock;
        // In "Warm the pot first." position 5 is the t of "the", and the end, 12, is not included,
        // which leaves "the pot".
        QTest::newRow("inside one paragraph") << 1 << 5 << 1 << 12 << QStringLiteral("the pot");
        QTest::newRow("one paragraph whole") << 1 << 0 << 1 << end << QStringLiteral("Warm the pot first.");
        QTest::newRow("heading into a paragraph") << 0 << 0 << 1 << 4 << QStringLiteral("Brewing\nWarm");
        // Takes block 1 from 9, all of block 2 and block 3 up to 3. The item's bullet comes along
        // because its start is selected, although the 3 counts only the letters of "one".
        QTest::newRow("paragraph across a paragraph into a list item")
            << 1 << 9 << 3 << 3 << QStringLiteral("pot first.\nThen pour.\n• one");
        QTest::newRow("the same, dragged upwards") << 3 << 3 << 1 << 9 << QStringLiteral("pot first.\nThen pour.\n• one");
        // 19 is the full length of block 1, so nothing of it is copied and no empty line stands in
        // for it. The next row asks the same of an end at 0.
        QTest::newRow("from a block's very end") << 1 << 19 << 2 << 4 << QStringLiteral("Then");
        QTest::newRow("to a block's very start") << 1 << 9 << 2 << 0 << QStringLiteral("pot first.");
        QTest::newRow("into the code") << 4 << 4 << 5 << 4 << QStringLiteral("cups\nbrew");
        QTest::newRow("everything") << 0 << 0 << 5 << end << MarkdownBlocks::plainText(kAnswer);
    }
    void text()
    {
        QFETCH(int, anchorBlock);
        QFETCH(int, anchorAt);
        QFETCH(int, focusBlock);
        QFETCH(int, focusAt);
        QFETCH(QString, expected);
        TranscriptSelection selection;
        selection.select(QStringLiteral("m"), anchorBlock, anchorAt, shown(anchorBlock), focusBlock, focusAt,
            shown(focusBlock));
        QCOMPARE(selection.text(whole), expected);
    }

    // Each block shows its part, from the anchor's side to the focus's; Ctrl+A takes every
    // block; the reply's selection moves to the message that stores it.
    void rangesAndLife()
    {
        TranscriptSelection selection;
        QSignalSpy changed(&selection, &TranscriptSelection::changed);
        QVERIFY(selection.isEmpty());
        QCOMPARE(selection.rangeIn(QStringLiteral("m"), 0), QPoint(-1, -1));

        // The anchor lies below the focus. In each range x is the anchor's side and y the focus's,
        // so the pairs run backwards: 3 to 0 in block 3, the end to 0 in block 2, the end to 9 in
        // block 1. A block or message outside the selection answers (-1, -1).
        selection.select(QStringLiteral("streaming"), 3, 3, shown(3), 1, 9, shown(1));
        QVERIFY(selection.spansBlocks());
        QCOMPARE(selection.rangeIn(QStringLiteral("streaming"), 3), QPoint(3, 0));
        QCOMPARE(selection.rangeIn(QStringLiteral("streaming"), 2), QPoint(TranscriptSelection::endOfBlock, 0));
        QCOMPARE(selection.rangeIn(QStringLiteral("streaming"), 1), QPoint(TranscriptSelection::endOfBlock, 9));
        QCOMPARE(selection.rangeIn(QStringLiteral("streaming"), 0), QPoint(-1, -1));
        QCOMPARE(selection.rangeIn(QStringLiteral("other"), 2), QPoint(-1, -1));

        // Renaming a message that is not the selected one must leave the selection where it is.
        selection.rename(QStringLiteral("other"), QStringLiteral("stored"));
        QCOMPARE(selection.messageId(), QStringLiteral("streaming"));
        selection.rename(QStringLiteral("streaming"), QStringLiteral("stored"));
        QCOMPARE(selection.rangeIn(QStringLiteral("stored"), 2), QPoint(TranscriptSelection::endOfBlock, 0));
        QCOMPARE(selection.text(whole), QStringLiteral("pot first.\nThen pour.\n• one"));

        // The anchor stays at 3 in block 3 while the focus jumps below it, so the direction turns.
        // The copy now begins inside "one cup", and its first line is " cup" without a bullet.
        selection.extend(4, 3, shown(4));
        QCOMPARE(selection.rangeIn(QStringLiteral("stored"), 3), QPoint(3, TranscriptSelection::endOfBlock));
        QCOMPARE(selection.text(whole), QStringLiteral(" cup\n• two"));

        // The second argument is the number of blocks: 6 covers blocks 0 to 5.
        selection.selectAll(QStringLiteral("stored"), 6);
        QCOMPARE(selection.text(whole), MarkdownBlocks::plainText(kAnswer));
        QCOMPARE(selection.rangeIn(QStringLiteral("stored"), 5), QPoint(0, TranscriptSelection::endOfBlock));

        const int before = int(changed.count());
        selection.selectAll(QStringLiteral("stored"), 6);
        QCOMPARE(changed.count(), before); // the same selection again announces nothing
        selection.clear();
        QVERIFY(selection.isEmpty());
        QVERIFY(selection.text(whole).isEmpty());
        QCOMPARE(changed.count(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptSelection)
#include "tst_TranscriptSelection.moc"
