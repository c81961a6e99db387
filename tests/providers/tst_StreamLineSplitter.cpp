/*
 * Checks how a reply body is cut into lines and how such lines are read as server-sent events. A
 * body goes in pieces through feed, which hands each complete line to a callback, and finish hands
 * over what is left once the body ends. The tests hold that the lines depend on the bytes alone,
 * not on where the pieces were cut, and that an overlong line is refused without spoiling the next
 * one. The event reader is tested on ready-made lines, apart from the splitter.
 */
#include "providers/ServerSentEventReader.h"
#include "providers/StreamLineSplitter.h"

#include <QTest>

using namespace kestrune;

namespace {

QList<QByteArray> splitInPieces(const QList<QByteArray> &pieces)
{
    StreamLineSplitter splitter;
    QList<QByteArray> lines;
    // The view owns no bytes, so the line is copied before the callback returns.
    const auto collect = [&lines](QByteArrayView line) { lines.append(line.toByteArray()); };
    for (const QByteArray &piece : pieces)
        splitter.feed(piece, collect);
    // Needed for a last line without a break: in "x\nlast" nothing but the end of the body
    // completes "last". A body that ends in a break gets no extra empty line from this call.
    splitter.finish(collect);
    return lines;
}

} // namespace

class TestStreamLineSplitter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitsAtEveryKindOfLineEnd_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("LF") << QByteArray("a\nbc\n\nd\n") << QList<QByteArray> {"a", "bc", "", "d"};
        QTest::newRow("CR LF") << QByteArray("a\r\nbc\r\n\r\nd\r\n") << QList<QByteArray> {"a", "bc", "", "d"};
        QTest::newRow("CR") << QByteArray("a\rbc\r\rd\r") << QList<QByteArray> {"a", "bc", "", "d"};
        QTest::newRow("mixed") << QByteArray("a\r\nb\rc\nd") << QList<QByteArray> {"a", "b", "c", "d"};
        // Only CR followed by LF is a single break; in the reverse order each counts, which leaves
        // an empty line between "a" and "b".
        QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QList<QByteArray> {"a", "", "b"};
        QTest::newRow("last line without break") << QByteArray("x\nlast") << QList<QByteArray> {"x", "last"};
        QTest::newRow("empty body") << QByteArray() << QList<QByteArray> {};
        QTest::newRow("UTF-8 kept whole")
            << QByteArray("gr\xc3\xbc\xc3\x9f\xe2\x80\x94\n") << QList<QByteArray> {"gr\xc3\xbc\xc3\x9f\xe2\x80\x94"};
    }

    // The same lines whatever the read boundaries: cut once at every position, and byte by byte.
    void splitsAtEveryKindOfLineEnd()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(splitInPieces({body}), lines);
        // Both ends are included, so an empty first piece and an empty last piece are tried too.
        // Some cuts fall between CR and LF, where the LF must not count as a second break.
        for (qsizetype at = 0; at <= body.size(); ++at)
            QCOMPARE(splitInPieces({body.left(at), body.mid(at)}), lines);
        QList<QByteArray> bytes;
        for (char c : body)
            bytes.append(QByteArray(1, c));
        QCOMPARE(splitInPieces(bytes), lines);
    }

    void refusesALineLongerThanTheCap_data()
    {
        QTest::addColumn<int>("pieces"); // the line arrives in this many pieces, then its LF
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("refused");
        const qsizetype cap = StreamLineSplitter::maxLineBytes;
        QTest::newRow("at the cap, whole") << 1 << cap << false;
        QTest::newRow("at the cap, cut") << 3 << cap << false;
        QTest::newRow("one over, whole") << 1 << cap + 1 << true;
        QTest::newRow("one over, cut") << 3 << cap + 1 << true;
    }

    void refusesALineLongerThanTheCap()
    {
        QFETCH(int, pieces);
        QFETCH(qsizetype, length);
        QFETCH(bool, refused);
        const QByteArray line(length, 'x');
        StreamLineSplitter splitter;
        // Stays -1 when no line is handed over, which a delivered length can't be mistaken for.
        qsizetype delivered = -1;
        bool thrown = false;
        try {
            // The added 1 keeps the division's remainder from making an extra piece. With one
            // piece the step exceeds the length and the line goes in whole; with three, a length
            // of 10 would go in as 4, 4 and 2.
            const qsizetype step = length / pieces + 1;
            for (qsizetype at = 0; at < length; at += step)
                splitter.feed(QByteArrayView(line).sliced(at, qMin(step, length - at)),
                    [&](QByteArrayView whole) { delivered = whole.size(); });
            splitter.feed("\n", [&](QByteArrayView whole) { delivered = whole.size(); });
        } catch (const StreamLineSplitter::LineTooLong &) {
            thrown = true;
        }
        QCOMPARE(thrown, refused);
        QCOMPARE(delivered, refused ? qsizetype(-1) : length);
        // The splitter drops the refused line and reads on.
        QStringList after;
        splitter.feed("next\n", [&](QByteArrayView l) { after.append(QString::fromUtf8(l)); });
        QCOMPARE(after, QStringList {QStringLiteral("next")});
    }

    void joinsRefusedBodyWithLineFeeds()
    {
        // CR LF, LF and a lone CR each become one LF, and the break at the very end is dropped.
        QCOMPARE(StreamLineSplitter::joinLines("{\r\n  \"a\": 1,\n  \"b\": 2\r}\n"),
            QByteArray("{\n  \"a\": 1,\n  \"b\": 2\n}"));
        QCOMPARE(
            StreamLineSplitter::joinLines("<h1>Bad</h1>\n<p>gateway</p>"), QByteArray("<h1>Bad</h1>\n<p>gateway</p>"));
    }

    void readsEventKindsAndDataLines()
    {
        ServerSentEventReader reader;
        QList<QPair<QByteArray, QByteArray>> seen;
        // An event name holds for the data lines after it, so "first" goes with two payloads. One
        // blank after the colon is required and removed: "data:no blank" yields nothing, while
        // "data:  two blanks" keeps its second blank.
        const QList<QByteArray> lines = {"data: before any event", "event: first", "data: {\"a\":1}", ": a comment",
            "data: second line", "data:no blank", "event:ignored", "id: 7", "", "event: next ", "data:  two blanks"};
        for (const QByteArray &line : lines) {
            if (const auto data = reader.read(line))
                seen.append({data->event.toByteArray(), data->payload.toByteArray()});
        }
        const QList<QPair<QByteArray, QByteArray>> expected
            = {{"", "before any event"}, {"first", "{\"a\":1}"}, {"first", "second line"}, {"next ", " two blanks"}};
        QCOMPARE(seen, expected);
        QCOMPARE(ServerSentEventReader::dataPayload("data: [DONE]").value_or(""), QByteArrayView("[DONE]"));
        QVERIFY(!ServerSentEventReader::dataPayload("data:[DONE]"));
    }
};

QTEST_GUILESS_MAIN(TestStreamLineSplitter)
#include "tst_StreamLineSplitter.moc"
