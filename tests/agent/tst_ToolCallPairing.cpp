/*
 * Checks how tool calls and their results are matched up in a chat history, first by pairToolCalls
 * alone and then by requestHistory, which also trims the start, drops blank replies and renames
 * repeated or empty ids. Each data row holds two short strings: parse turns the first into
 * messages, the function under test works on them, and written turns the outcome back into text to
 * compare with the second. Both directions must use the same notation, so a change to one needs
 * the matching change in the other.
 */
#include "agent/ToolCallPairing.h"

#include <QRegularExpression>
#include <QTest>

using namespace kestrune;

namespace {

const QUuid session = QUuid::createUuid();
const QString notRun = QStringLiteral("Not run.");

// A history written short: "U" a user text, "A:a,b" an assistant turn calling a and b,
// "T:a=1,b=2" a tool message with those results ("~" for a made-up error result).
QList<Message> parse(const QString &history)
{
    QList<Message> messages;
    for (const QString &token : history.split(u' ', Qt::SkipEmptyParts)) {
        if (token == QLatin1String("U")) {
            messages.append(Message::text(session, MessageRole::User, QStringLiteral("go")));
            continue;
        }
        if (token == QLatin1String("E")) { // a blank reply, as a scheduled run once stored it
            messages.append(Message::text(session, MessageRole::Assistant, QString()));
            continue;
        }
        // Cuts off "A:" or "T:" and keeps empty parts, which the rows with empty ids rely on:
        // "A:,b" gives the ids "" and "b", and a bare "A:" still gives one call, whose id is
        // empty.
        const QStringList items = token.mid(2).split(u',');
        QList<ContentBlock> content;
        if (token.startsWith(u'A')) {
            content.append(TextBlock {QStringLiteral("on it")});
            for (const QString &id : items)
                content.append(ToolUseBlock {id, QStringLiteral("grep"), QStringLiteral("{}")});
            messages.append(Message::make(session, MessageRole::Assistant, content, 10));
        } else {
            for (const QString &item : items) {
                // Takes all that follows the first "=", so "a=1" splits into id "a" and value "1",
                // and "=1" into an empty id and "1".
                const QString value = item.section(u'=', 1);
                content.append(
                    ToolResultBlock {item.section(u'=', 0, 0), value == u'~' ? notRun : value, value == u'~'});
            }
            messages.append(Message::make(session, MessageRole::Tool, content));
        }
    }
    return messages;
}

QString written(const QList<Message> &messages)
{
    QStringList tokens;
    for (const Message &message : messages) {
        QStringList items;
        for (const ContentBlock &block : message.content) {
            if (const auto *use = std::get_if<ToolUseBlock>(&block))
                items.append(use->id);
            // "~" needs both the error flag and the exact notRun text; an error with other words
            // is written out as it stands. Text blocks are skipped, so rows compare only roles,
            // ids and results.
            if (const auto *result = std::get_if<ToolResultBlock>(&block))
                items.append(result->toolUseId + u'='
                    + (result->isError && result->content == notRun ? QStringLiteral("~") : result->content));
        }
        switch (message.role) {
        case MessageRole::User:
            tokens.append(QStringLiteral("U"));
            break;
        case MessageRole::Assistant:
            tokens.append(QStringLiteral("A:") + items.join(u','));
            break;
        default:
            tokens.append(QStringLiteral("T:") + items.join(u','));
        }
    }
    return tokens.join(u' ');
}

// `written`, with each id that requestHistory made up shown as "*1", "*2", … in order of use.
QString writtenWithFreshIds(const QList<Message> &messages)
{
    QString text = written(messages);
    static const QRegularExpression fresh(QStringLiteral("call_[0-9a-f]{32}"));
    QStringList seen;
    QRegularExpressionMatch match;
    // Each pass replaces one id wherever it occurs, so a call and its result get the same number.
    // The loop ends because "*1" no longer matches the pattern.
    while ((match = fresh.match(text)).hasMatch()) {
        if (!seen.contains(match.captured()))
            seen.append(match.captured());
        text.replace(match.captured(), u'*' + QString::number(seen.indexOf(match.captured()) + 1));
    }
    return text;
}

} // namespace

class TestToolCallPairing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pairs_data()
    {
        QTest::addColumn<QString>("history");
        QTest::addColumn<QString>("paired");
        QTest::newRow("answered") << "U A:a,b T:a=1,b=2 U"
                                  << "U A:a,b T:a=1,b=2 U";
        // Results are put in the order of the calls and the gap is filled: c=3,a=1 becomes
        // a=1,b=~,c=3.
        QTest::newRow("a result missing, one out of order") << "U A:a,b,c T:c=3,a=1 U"
                                                            << "U A:a,b,c T:a=1,b=~,c=3 U";
        QTest::newRow("no tool message") << "U A:a U"
                                         << "U A:a T:a=~ U";
        QTest::newRow("calls at the very end") << "U A:a,b"
                                               << "U A:a,b T:a=~,b=~";
        // With its only result dropped, the leading tool message goes too, instead of staying
        // behind empty.
        QTest::newRow("results whose call was cut away") << "T:a=1 U A:b T:b=2"
                                                         << "U A:b T:b=2";
        QTest::newRow("a result for another call") << "U A:a T:a=1,z=9"
                                                   << "U A:a T:a=1";
        QTest::newRow("a second tool message") << "U A:a T:a=1 T:a=2"
                                               << "U A:a T:a=1";
        // Equal ids are paired by position: the first result answers the first call, the second
        // the second.
        QTest::newRow("one id twice") << "U A:a,a T:a=1,a=2"
                                      << "U A:a,a T:a=1,a=2";
    }

    void pairs()
    {
        QFETCH(QString, history);
        QFETCH(QString, paired);
        QCOMPARE(written(pairToolCalls(parse(history), notRun)), paired);
    }

    void makesARequestHistory_data()
    {
        QTest::addColumn<QString>("history");
        QTest::addColumn<QString>("sent");
        QTest::newRow("a cut that leaves the run's tail in front") << "A:a T:a=1 A:b T:b=2 U A:c T:c=3 U"
                                                                   << "U A:c T:c=3 U";
        // A blank reply left in place would be written as "A:", so "U U" shows that it is gone,
        // even though two user messages now stand side by side.
        QTest::newRow("a blank reply is no turn") << "U E U"
                                                  << "U U";
        // The earlier turn keeps its id; the later call is renamed together with its result, or
        // the two would no longer match.
        QTest::newRow("an id used by an earlier turn") << "U A:a T:a=1 U A:a T:a=2"
                                                       << "U A:a T:a=1 U A:*1 T:*1=2";
        QTest::newRow("one id twice in a turn") << "U A:a,a T:a=1,a=2"
                                                << "U A:a,*1 T:a=1,*1=2";
        QTest::newRow("empty ids") << "U A:,b T:=1,b=2 U A: T:=3"
                                   << "U A:*1,b T:*1=1,b=2 U A:*2 T:*2=3";
        QTest::newRow("nothing to change") << "U A:a T:a=1 U"
                                           << "U A:a T:a=1 U";
    }

    void makesARequestHistory()
    {
        QFETCH(QString, history);
        QFETCH(QString, sent);
        QCOMPARE(writtenWithFreshIds(requestHistory(parse(history), notRun)), sent);
    }

    // A history that needs nothing is handed back as it was, so encoded messages stay cached;
    // a tool message that gains a result keeps its identity.
    void keepsWhatNeedsNoChange()
    {
        const QList<Message> answered = parse(QStringLiteral("U A:a,b T:a=1,b=2 U"));
        QCOMPARE(pairToolCalls(answered, notRun), answered);
        // The result for a is missing, so only the tool message has to change. Its content then
        // differs from the original, which is why just its id and time are compared below, while
        // the assistant turn must be equal as a whole.
        const QList<Message> open = parse(QStringLiteral("U A:a,b T:b=2"));
        const QList<Message> paired = pairToolCalls(open, notRun);
        QCOMPARE(paired[1], open[1]);
        QCOMPARE(paired[2].id, open[2].id);
        QCOMPARE(paired[2].createdAt, open[2].createdAt);
    }
};

QTEST_GUILESS_MAIN(TestToolCallPairing)
#include "tst_ToolCallPairing.moc"
