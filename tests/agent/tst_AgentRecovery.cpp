/*
 * Checks the recovery helpers of AgentRuntime by calling them directly, with no run or provider
 * involved: spotting stalled replies, sorting error texts, cooling down failing tools, deriving
 * lessons and building the reflexion memory. Table-driven cases pair a _data() slot, which fills
 * the rows, with the slot of the same name, which QTest runs once per row. The reflexion cases
 * build a message history with the small helpers at the top and compare title and content exactly,
 * so a change of wording or line order in the entry breaks them.
 */
#include "agent/AgentLoop.h"
#include "agent/AgentRuntime.h"
#include "persistence/MemoryStore.h"

#include <QTest>

using namespace kestrune;

namespace {

using Call = AgentRuntime::ToolCallRecord;
using Outcome = AgentRuntime::ToolOutcomeRecord;

const QUuid kSession = QUuid::createUuid();

Message user(const QString &text)
{
    return Message::text(kSession, MessageRole::User, text);
}

Message assistantCalls(const QList<ToolUseBlock> &uses)
{
    QList<ContentBlock> content;
    for (const ToolUseBlock &use : uses)
        content.append(use);
    return Message::make(kSession, MessageRole::Assistant, content);
}

// A result carries only the id of its call, so a test links the two by using the same id here and
// in assistantCalls(). An id without a matching call is possible too and is used below.
Message results(const QList<ToolResultBlock> &blocks)
{
    QList<ContentBlock> content;
    for (const ToolResultBlock &block : blocks)
        content.append(block);
    return Message::make(kSession, MessageRole::Tool, content);
}

// The expected reflexion text uses the UTC date; a local date would differ from it for part of the
// day in other time zones.
QString today()
{
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

} // namespace

// Lets both list types be held in a QVariant, which QTest needs for table columns and QFETCH.
Q_DECLARE_METATYPE(QList<Call>)
Q_DECLARE_METATYPE(QList<bool>)

class TestAgentRecovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stallReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("stall");
        // The phrase is found regardless of case and need not start the reply, so a finished
        // report that ends in a question still counts as a stall.
        QTest::newRow("mixed case") << "Done reading. WOULD you Like ME to open it?" << true;
        QTest::newRow("apostrophe phrase") << "Let me know how you'd like to proceed." << true;
        QTest::newRow("last phrase") << "As an AI, I cannot browse." << true;
        QTest::newRow("report of done work") << "I updated the three files and the build passes." << false;
        QTest::newRow("empty") << "" << false;
    }
    void stallReplies()
    {
        QFETCH(QString, reply);
        QFETCH(bool, stall);
        QCOMPARE(AgentRuntime::isStallReply(reply), stall);
    }

    void errorMarkers_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("rateLimit");
        QTest::addColumn<bool>("network");
        QTest::newRow("429") << "HTTP 429: slow down" << true << false;
        QTest::newRow("overloaded") << "Anthropic is Overloaded" << true << false;
        QTest::newRow("timed out") << "The request timed out." << false << true;
        // Both flags can hold for one description, so the two classes are not exclusive.
        QTest::newRow("both") << "HTTP 503: rate limit reached" << true << true;
        // The digits 502 occur inside 15029, and a match on part of a longer number is enough.
        QTest::newRow("inside a number") << "error id 15029" << false << true;
        QTest::newRow("offline") << "The Internet connection appears to be offline." << false << false;
        QTest::newRow("auth") << "HTTP 401: {\"error\":\"invalid api key\"}" << false << false;
    }
    void errorMarkers()
    {
        QFETCH(QString, description);
        QFETCH(bool, rateLimit);
        QFETCH(bool, network);
        QCOMPARE(AgentRuntime::isRateLimitError(description), rateLimit);
        QCOMPARE(AgentRuntime::isNetworkError(description), network);
    }

    void cooldownThreshold()
    {
        // The threshold lies at three: grep with 3 is kept, file_read with 2 is dropped, and the
        // counts are passed through unchanged.
        const QMap<QString, int> counts {{"grep", 3}, {"file_read", 2}, {"web_fetch", 7}};
        QCOMPARE(AgentRuntime::toolsInCooldown(counts), (QMap<QString, int> {{"grep", 3}, {"web_fetch", 7}}));
        QCOMPARE(AgentRuntime::toolAlternatives().value("file_search"), QStringList {"shell_command (find or mdfind)"});
        QVERIFY(!AgentRuntime::toolAlternatives().contains("shell_command"));
    }

    void lessonLines_data()
    {
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<QList<bool>>("errors"); // per call; a call past the list has no result
        QTest::addColumn<QStringList>("lines");
        const QString line = QString::fromUtf8("shell_command worked where grep failed \u2014 prefer shell_command for "
                                               "similar tasks");
        QTest::newRow("another tool worked after failures")
            << QList<Call> {{"grep", "1"}, {"grep", "2"}, {"shell_command", "3"}} << QList<bool> {true, true, false}
            << QStringList {line};
        // A later success of grep itself gives no lesson, because the line needs a different tool
        // that worked.
        QTest::newRow("same tool is no replacement")
            << QList<Call> {{"grep", "1"}, {"grep", "2"}} << QList<bool> {true, false} << QStringList();
        // Order matters: file_read succeeded before grep failed, so it does not count as a
        // replacement.
        QTest::newRow("success before the failure")
            << QList<Call> {{"file_read", "1"}, {"grep", "2"}} << QList<bool> {false, true} << QStringList();
        QTest::newRow("call without result")
            << QList<Call> {{"grep", "1"}, {"shell_command", "2"}} << QList<bool> {true} << QStringList();
    }
    void lessonLines()
    {
        QFETCH(QList<Call>, calls);
        QFETCH(QList<bool>, errors);
        QFETCH(QStringList, lines);
        QHash<QString, Outcome> outcomes;
        // Errors are matched to calls by position. In the last row one value stands against two
        // calls, so shell_command with id 2 gets no outcome and must not be taken for a success.
        for (int i = 0; i < errors.size(); ++i)
            outcomes.insert(calls[i].id, Outcome {QStringLiteral("r"), errors[i]});
        QCOMPARE(AgentRuntime::lessonLines(calls, outcomes), lines);
    }

    void reflexionOfAFinishedRunWithoutTools()
    {
        // No message here yields a task: "Hi" is not accepted, the bracketed note is skipped, and
        // the long reply comes from the assistant. The entry then falls back to "unknown task",
        // keeps the TOOLS line with nothing after it and has no LESSON line.
        const MemoryEntry entry = AgentRuntime::reflexionEntry(
            {user("Hi"), user(QStringLiteral("[Mid-task check] Which step are you on?")),
                Message::text(kSession, MessageRole::Assistant, "Hello there, long reply")},
            true);
        QCOMPARE(entry.type, MemoryType::Reflexion);
        QCOMPARE(entry.title, QStringLiteral("unknown task"));
        QCOMPARE(entry.content,
            QStringLiteral("[Reflexion %1]\nTASK: unknown task\nTOOLS: \nERRORS: 0\nOUTCOME: completed").arg(today()));
    }

    // Every note the loop writes in the user role is skipped when the task is looked for.
    void reflexionTaskSkipsLoopNotes_data()
    {
        QTest::addColumn<QString>("note");
        QTest::newRow("mid-task") << "[Mid-task check] Which step are you on?";
        QTest::newRow("recovery") << "[Recovery] 3 consecutive errors on grep.";
        QTest::newRow("stall nudge") << "[System] The task is not complete yet.";
        QTest::newRow("cooldown") << "[Tool cooldown] Stop using grep";
        QTest::newRow("planning request") << AgentLoop::planningText();
    }
    void reflexionTaskSkipsLoopNotes()
    {
        QFETCH(QString, note);
        // The real task comes first and two user messages follow it, so a lookup that simply took
        // the latest one would return "ok", and one that skipped only "ok" would return the note.
        const MemoryEntry entry
            = AgentRuntime::reflexionEntry({user("Rename the module"), user(note), user("ok")}, true);
        QCOMPARE(entry.title, QStringLiteral("Rename the module"));
    }

    void reflexionAtTheStepLimitWithErrors()
    {
        // Both texts are longer than their limits. The 300 characters are cut to 60 for the title
        // and 200 for the TASK line; the error has 7 + 150 = 157 characters and is cut to 100.
        const QString longText = QString(300, u'x');
        const QString longError = QStringLiteral("Error: ") + QString(150, u'e');
        // The result "zz" belongs to no call. It still counts as the third error but is listed
        // under "unknown".
        const QList<Message> messages {
            user(longText),
            assistantCalls({ToolUseBlock {"w1", "web_fetch", "{}"}, ToolUseBlock {"w2", "web_fetch", "{}"}}),
            results({ToolResultBlock {"w1", longError, true}, ToolResultBlock {"w2", "Error: 404", true}}),
            assistantCalls({ToolUseBlock {"b1", "browser", "{}"}}),
            results({ToolResultBlock {"b1", "page", false}, ToolResultBlock {"zz", "Error: stray", true}}),
        };
        const MemoryEntry entry = AgentRuntime::reflexionEntry(messages, false);
        QCOMPARE(entry.title, QString(60, u'x'));
        // Tools appear sorted by name, not in order of use, and errors in the order they occurred.
        // Passing false as the second argument gives hit_step_limit.
        QCOMPARE(entry.content,
            QString::fromUtf8("[Reflexion %1]\nTASK: %2\nTOOLS: browser, web_fetch\nERRORS: 3\n  - web_fetch: %3\n"
                              "  - web_fetch: Error: 404\n  - unknown: Error: stray\nOUTCOME: hit_step_limit\n"
                              "LESSON: browser worked where web_fetch failed \u2014 prefer browser for similar tasks")
                .arg(today(), QString(200, u'x'), longError.left(100)));
    }

    // Lengths count user-perceived characters.
    void reflexionCutsByCharacters()
    {
        const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA"); // one character, four UTF-16 units
        QString text;
        for (int i = 0; i < 70; ++i)
            text += flag;
        // The 70 flags take 280 UTF-16 units. Keeping 60 characters leaves 240 units, whereas a
        // cut by units would leave 60, which is only 15 flags.
        const MemoryEntry entry = AgentRuntime::reflexionEntry({user(text)}, true);
        QCOMPARE(entry.title.size(), 60 * 4);
    }
};

QTEST_GUILESS_MAIN(TestAgentRecovery)
#include "tst_AgentRecovery.moc"
