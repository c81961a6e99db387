/*
 * Checks how a long conversation is cut down to a token budget and how old tool output shrinks to
 * a one-line summary. The table rows feed compactHistory messages whose sizes sit right at the
 * limit, and name the survivors as indexes into the input. The other tests look at the compression
 * step, first over a whole history and then block by block through compressToolResult. The helpers
 * at the top build messages of an exact length, so that the numbers in the rows can be added up by
 * hand.
 */
#include "agent/HistoryCompaction.h"

#include <QTest>

using namespace kestrune;

namespace {

const QUuid session = QUuid::createUuid();
// One cluster of eight UTF-16 units.
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");

Message message(MessageRole role, QList<ContentBlock> content, std::optional<qint64> tokens = std::nullopt)
{
    return Message::make(session, role, std::move(content), tokens);
}

Message userText(const QString &text)
{
    return message(MessageRole::User, {TextBlock {text}});
}

Message userText(qsizetype length)
{
    return userText(QString(length, u'x'));
}

// The default count of 42 gives a tool message a value to lose: compression resets it to nullopt,
// which would go unnoticed if it were unset from the start.
Message toolMessage(const QString &content, std::optional<qint64> tokens = 42)
{
    return message(MessageRole::Tool, {ToolResultBlock {QStringLiteral("call"), content, false}}, tokens);
}

QList<QUuid> ids(const QList<Message> &messages)
{
    QList<QUuid> result;
    for (const Message &m : messages)
        result.append(m.id);
    return result;
}

// The dots follow the head even when it is a complete line or empty, so empty output reads
// "[Compressed: ... (0 chars)]".
QString summary(const QString &head, qint64 length)
{
    return QStringLiteral("[Compressed: ") + head + QStringLiteral("... (") + QString::number(length)
        + QStringLiteral(" chars)]");
}

} // namespace

class TestHistoryCompaction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected indexes follow from two stages. Messages are taken from the newest backwards
    // until the next one would overflow the budget; after that a dropped message can come back on
    // top of it, either the first one if it has substance or the user message that a cut-off run
    // answers.
    void keepsNewestWithinBudget_data()
    {
        QTest::addColumn<QList<Message>>("history");
        QTest::addColumn<int>("tokenBudget");
        QTest::addColumn<QList<int>>("kept"); // indexes into history, oldest first

        QTest::newRow("empty") << QList<Message>() << 90000 << QList<int>();
        // At 4 characters per token the budget of 90000 admits 360000 characters, and these three
        // messages need 300000.
        QTest::newRow("all within budget")
            << QList<Message> {userText(100000), userText(100000), userText(100000)} << 90000 << QList<int> {0, 1, 2};
        // The newest message is kept although its 500000 characters exceed the budget. The first
        // has only 10, too few to be brought back.
        QTest::newRow("newest larger than the budget, first without substance")
            << QList<Message> {userText(10), userText(10), userText(500000)} << 90000 << QList<int> {2};
        QTest::newRow("newest larger than the budget, first with substance")
            << QList<Message> {userText(30), userText(10), userText(500000)} << 90000 << QList<int> {0, 2};
        // The limit is inclusive: 3 times 120000 is exactly 360000, and the single character
        // before them would make 360001.
        QTest::newRow("newest exactly at the budget")
            << QList<Message> {userText(5), userText(1), userText(120000), userText(120000), userText(120000)} << 90000
            << QList<int> {2, 3, 4};
        // The second 300000 would make 600000, and the walk ends there, even though the
        // one-character message before it would still fit.
        QTest::newRow("no skipping to a smaller older message")
            << QList<Message> {userText(5), userText(1), userText(300000), userText(300000)} << 90000 << QList<int> {3};
        // 1 + 359999 fills the budget. The first message needs more than 20 characters to return,
        // so exactly 20 is not enough.
        QTest::newRow("dropped first of 20 characters stays dropped")
            << QList<Message> {userText(20), userText(359999), userText(1)} << 90000 << QList<int> {1, 2};
        // A text of 20 clusters in 21 units is no more substantial than one of 20.
        QTest::newRow("first of 20 clusters in more units")
            << QList<Message> {userText(QString(19, u'x') + QStringLiteral("e\u0301")), userText(359999), userText(1)}
            << 90000 << QList<int> {1, 2};
        // The newest message uses up all 360000 characters, so index 0 returns over budget and
        // leaves a gap where index 1 was.
        QTest::newRow("dropped first of 21 characters comes back")
            << QList<Message> {userText(21), userText(5), userText(360000)} << 90000 << QList<int> {0, 2};
        // A tool result counts as substance even when it holds no characters at all.
        QTest::newRow("dropped first with an empty tool result comes back")
            << QList<Message> {toolMessage(QString()), userText(5), userText(360000)} << 90000 << QList<int> {0, 2};
        // The 100 characters of image data do not help here: the text has 4, which is below the
        // threshold.
        QTest::newRow("first with a short text and an image stays dropped") << QList<Message> {
            message(MessageRole::User,
                {TextBlock {QStringLiteral("look")},
                    ImageBlock {QStringLiteral("image/png"), QString(100, u'A'), std::nullopt}}),
            userText(5), userText(360000)} << 90000 << QList<int> {2};
        // The cut falls inside a run: its turns answer the user's message before them.
        QTest::newRow("kept turns that open with the assistant's get their user message back") << QList<Message> {
            userText(2), userText(8), message(MessageRole::Assistant, {TextBlock {QString(1000, u'a')}}),
            toolMessage(QString(359000, u'r')), message(MessageRole::Assistant, {TextBlock {QStringLiteral("ok")}}),
            userText(3)} << 90000 << QList<int> {1, 3, 4, 5};
        // 3 + 359995 = 359998 fits and 8 more would not. The tail opens with a tool message, but
        // index 0 has already come back for its 30 characters, so index 1 is not fetched as well.
        QTest::newRow("the substantial first message is the user's turn") << QList<Message> {userText(30), userText(8),
            toolMessage(QString(359995, u'r')), userText(3)} << 90000 << QList<int> {0, 2, 3};
        // Budget 10 characters from here on (5 tokens of 2).
        QTest::newRow("clusters, not UTF-16 units")
            << QList<Message> {userText(family.repeated(5)), userText(family.repeated(5))} << 5 << QList<int> {0, 1};
        // Counted with its id the call would not fit; its user message comes back in front of it.
        QTest::newRow("tool call counts name and input, not its id") << QList<Message> {userText(1),
            message(MessageRole::Assistant,
                {ToolUseBlock {
                    QStringLiteral("an-identifier-that-is-long"), QStringLiteral("abc"), QStringLiteral("{}")}}),
            userText(5)} << 5 << QList<int> {0, 1, 2};
        // 6 characters of data and 4 of text make 10. Counting the file name would push the image
        // out.
        QTest::newRow("image counts its data") << QList<Message> {userText(1),
            message(MessageRole::User,
                {ImageBlock {QStringLiteral("image/png"), QString(6, u'A'), QStringLiteral("a-long-file-name.png")}}),
            userText(4)} << 5 << QList<int> {1, 2};
    }

    void keepsNewestWithinBudget()
    {
        QFETCH(QList<Message>, history);
        QFETCH(int, tokenBudget);
        QFETCH(QList<int>, kept);
        // A budget of 5 doubles as the marker for the small rows, so a new row with that budget
        // also gets 2 characters per token.
        const int charactersPerToken = tokenBudget == 5 ? 2 : 4;

        QList<Message> expected;
        for (int index : kept)
            expected.append(history[index]);
        // The last argument leaves the newest four tool messages whole. No row has more than one,
        // so nothing is summarised and the messages can be compared unchanged.
        QCOMPARE(compactHistory(history, tokenBudget, charactersPerToken, 4), expected);
    }

    // Each pass of the loop adds a call and its result, which puts the tool messages at 2, 4, 6, 8
    // and 10. With the newest four spared, index 2 is the one that changes.
    void compressesToolMessagesBeyondTheNewestFour()
    {
        QList<Message> history {userText(QStringLiteral("Look at the logs please"))};
        for (int i = 0; i < 5; ++i) {
            history.append(message(MessageRole::Assistant,
                {TextBlock {QStringLiteral("Reading")},
                    ToolUseBlock {QStringLiteral("call"), QStringLiteral("file_read"), QStringLiteral("{}")}},
                7));
            history.append(toolMessage(QStringLiteral("line one of result %1\nline two").arg(i)));
        }
        const QList<Message> compacted = compactHistory(history);
        QCOMPARE(ids(compacted), ids(history));

        const Message &oldest = compacted[2];
        QCOMPARE(oldest.sessionId, history[2].sessionId);
        QCOMPARE(oldest.role, MessageRole::Tool);
        QCOMPARE(oldest.createdAt, history[2].createdAt);
        QCOMPARE(oldest.tokenCount, std::nullopt);
        const ContentBlock summarised
            = ToolResultBlock {QStringLiteral("call"), summary(QStringLiteral("line one of result 0"), 29), false};
        QCOMPARE(oldest.content, QList<ContentBlock> {summarised});
        for (qsizetype i = 0; i < history.size(); ++i) {
            if (i != 2)
                QCOMPARE(compacted[i], history[i]);
        }
        // Zero kept summarises every tool message, and nothing else.
        const QList<Message> allCompressed = compressOldToolResults(history, 0);
        for (qsizetype i = 0; i < history.size(); ++i)
            QCOMPARE(allCompressed[i].tokenCount,
                history[i].role == MessageRole::Tool ? std::nullopt : history[i].tokenCount);
    }

    void summarisesToolResult_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");

        const QString hundred = QString(60, u'a') + QString(40, u'b');
        // The head is the first 80 characters of the long line, 60 a and 20 b, while the total of
        // 102 includes the two skipped line breaks.
        QTest::newRow("two empty lines, then 100 characters")
            << QStringLiteral("\n\n") + hundred << summary(hundred.left(80), 102);
        QTest::newRow("only blank lines") << QStringLiteral(" \n\t\n  ") << summary(QString(), 6);
        QTest::newRow("empty") << QString() << summary(QString(), 0);
        // Blank lines are skipped, yet the chosen line keeps its own spaces. The total is 2 + 1 +
        // 9 + 1 + 4 = 17.
        QTest::newRow("short line kept untrimmed")
            << QStringLiteral("\t \n  hello  \nmore") << summary(QStringLiteral("  hello  "), 17);
        // CR LF is one character.
        QTest::newRow("CR LF line ends") << QStringLiteral("\r\n\r\nfirst\r\nsecond")
                                         << summary(QStringLiteral("first"), 14);
        // U+2028, U+2029 and the vertical tab end a line as well; with the space they add 4
        // characters to the 4 of "last".
        QTest::newRow("other line separators")
            << QStringLiteral("\u2028 \u2029\vlast") << summary(QStringLiteral("last"), 8);
        QTest::newRow("clusters of many units") << family.repeated(81) << summary(family.repeated(80), 81);
        // The accent joins the 80th letter, so the head is 80 characters in 81 units and the total
        // is 80 + 2.
        QTest::newRow("combining marks after the 80th character") << QString(80, u'a')
                + QStringLiteral("\u0301bc") << summary(QString(79, u'a') + QStringLiteral("a\u0301"), 82);
    }

    void summarisesToolResult()
    {
        QFETCH(QString, content);
        QFETCH(QString, expected);
        // The error flag is set so that the test notices if compression drops it.
        const ContentBlock result = compressToolResult(ToolResultBlock {QStringLiteral("id-1"), content, true});
        QCOMPARE(result, ContentBlock(ToolResultBlock {QStringLiteral("id-1"), expected, true}));
    }

    void leavesOtherBlocksAlone()
    {
        // The text has two lines, so it would visibly change if it were summarised like tool
        // output.
        const QList<ContentBlock> blocks {TextBlock {QStringLiteral("text\nmore")},
            ToolUseBlock {
                QStringLiteral("id"), QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}")},
            ImageBlock {QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("a.png")}};
        for (const ContentBlock &block : blocks)
            QCOMPARE(compressToolResult(block), block);
    }
};

// The Q_OBJECT class lives in a .cpp file, so the moc output has to be included here, after the
// class definition.
QTEST_GUILESS_MAIN(TestHistoryCompaction)
#include "tst_HistoryCompaction.moc"
