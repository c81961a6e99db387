// The recovery tests of the agent runtime and its end-of-run reflexion writer.
#include "agent/AgentLoop.h"
#include "agent/AgentRuntime.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "persistence/MemoryStore.h"

namespace kestrune {

namespace {

// Lowers the text but not the needles, so an entry containing a capital letter would never match.
// A needle may match anywhere, even inside a word or number.
bool containsAny(const QString &text, const QStringList &needles)
{
    const QString lowered = text.toLower();
    for (const QString &needle : needles) {
        if (lowered.contains(needle))
            return true;
    }
    return false;
}

// Notes the loop writes in the user role are not the user's task.
bool isLoopNote(const QString &text)
{
    // Prefixes are compared because tool names and counts follow in some notes. They must agree
    // with the openings used in AgentLoop.cpp.
    static const QStringList prefixes {QStringLiteral("[Mid-task"), QStringLiteral("[Recovery"),
        QStringLiteral("[System]"), QStringLiteral("[Tool cooldown]")};
    for (const QString &prefix : prefixes) {
        if (text.startsWith(prefix))
            return true;
    }
    // The planning request has no bracketed opening, so it is compared as a whole.
    return text == AgentLoop::planningText();
}

// Keeps the order of first appearance, which decides the order of the lesson lines.
void appendUnique(QStringList &list, const QString &value)
{
    if (!list.contains(value))
        list.append(value);
}

} // namespace

// Write new phrases in lower case, as containsAny requires. One match anywhere in a reply is
// enough for a nudge, so a phrase common in finished answers would cost extra steps.
const QStringList &AgentRuntime::stallPhrases()
{
    static const QStringList phrases {QStringLiteral("would you like me to"), QStringLiteral("do you want me to"),
        QStringLiteral("let me know if you"), QStringLiteral("let me know how you'd like"),
        QStringLiteral("shall i proceed"), QStringLiteral("here are some options"),
        QStringLiteral("here are a few options"), QStringLiteral("you could try"), QStringLiteral("you can try"),
        QStringLiteral("you might want to"), QStringLiteral("i recommend trying"), QStringLiteral("i suggest you"),
        QStringLiteral("here's what i found"), QStringLiteral("here are the results"),
        QStringLiteral("i wasn't able to"), QStringLiteral("i'm unable to"), QStringLiteral("unfortunately, i"),
        QStringLiteral("i cannot directly"), QStringLiteral("i don't have the ability"), QStringLiteral("as an ai, i")};
    return phrases;
}

// AgentLoop::retryAfter tries these before the network markers, so an entry added here takes
// precedence and brings the longer waits.
const QStringList &AgentRuntime::rateLimitMarkers()
{
    static const QStringList markers {QStringLiteral("429"), QStringLiteral("529"), QStringLiteral("rate limit"),
        QStringLiteral("rate_limit"), QStringLiteral("overloaded"), QStringLiteral("too many requests")};
    return markers;
}

const QStringList &AgentRuntime::networkErrorMarkers()
{
    static const QStringList markers {QStringLiteral("timed out"), QStringLiteral("timeout"),
        QStringLiteral("connection reset"), QStringLiteral("connection was lost"),
        QStringLiteral("network is unreachable"), QStringLiteral("not connected to the internet"),
        QStringLiteral("could not connect to the server"), QStringLiteral("the request timed out"),
        QStringLiteral("eof"), QStringLiteral("end of file"), QStringLiteral("502"), QStringLiteral("503"),
        QStringLiteral("504")};
    return markers;
}

bool AgentRuntime::isStallReply(const QString &text)
{
    return containsAny(text, stallPhrases());
}

bool AgentRuntime::isRateLimitError(const QString &description)
{
    return containsAny(description, rateLimitMarkers());
}

bool AgentRuntime::isNetworkError(const QString &description)
{
    return containsAny(description, networkErrorMarkers());
}

// The order of a list matters: the cooldown note names just the first entry, while the recovery
// note joins them all. For web_fetch that is "browser" against "browser or shell_command (curl)".
// A tool without an entry yields an empty list through value().
const QHash<QString, QStringList> &AgentRuntime::toolAlternatives()
{
    static const QHash<QString, QStringList> alternatives {
        {QStringLiteral("web_fetch"), {QStringLiteral("browser"), QStringLiteral("shell_command (curl)")}},
        {QStringLiteral("web_search"), {QStringLiteral("web_fetch (direct URL)"), QStringLiteral("browser")}},
        {QStringLiteral("browser"), {QStringLiteral("web_fetch")}},
        {QStringLiteral("file_read"), {QStringLiteral("shell_command (cat)")}},
        {QStringLiteral("grep"), {QStringLiteral("shell_command (grep -r)")}},
        {QStringLiteral("file_search"), {QStringLiteral("shell_command (find or mdfind)")}},
    };
    return alternatives;
}

// Counts of {browser: 3, grep: 2} give {browser: 3}. The caller resets what is returned, so the
// map passed in is left as it is.
QMap<QString, int> AgentRuntime::toolsInCooldown(const QMap<QString, int> &failureCounts)
{
    QMap<QString, int> cooled;
    for (auto it = failureCounts.cbegin(); it != failureCounts.cend(); ++it) {
        if (it.value() >= 3)
            cooled.insert(it.key(), it.value());
    }
    return cooled;
}

QStringList AgentRuntime::lessonLines(
    const QList<ToolCallRecord> &calls, const QHash<QString, ToolOutcomeRecord> &results)
{
    QStringList failed;
    QStringList succeededLater;
    if (!results.isEmpty()) {
        for (const ToolCallRecord &call : calls) {
            // A call without a recorded result, such as one cut off by a stop, counts as neither
            // failure nor success.
            const auto result = results.constFind(call.id);
            if (result == results.cend())
                continue;
            // A success matters only once some tool has failed, so the calls must come in run
            // order. If web_fetch fails and browser then works, the line says that browser worked
            // where web_fetch failed.
            if (result->isError)
                appendUnique(failed, call.name);
            else if (!failed.isEmpty())
                appendUnique(succeededLater, call.name);
        }
    }
    QStringList lines;
    for (const QString &failedTool : std::as_const(failed)) {
        for (const QString &worked : std::as_const(succeededLater)) {
            // A tool that failed and later worked is in both lists; it must not be recommended
            // over itself.
            if (worked != failedTool)
                lines.append(worked + QStringLiteral(" worked where ") + failedTool
                    + QStringLiteral(" failed \u2014 prefer ") + worked + QStringLiteral(" for similar tasks"));
        }
    }
    return lines;
}

MemoryEntry AgentRuntime::reflexionEntry(const QList<Message> &messages, bool completed)
{
    QString task = QStringLiteral("unknown task");
    QStringList toolNames;
    QList<ToolCallRecord> calls;
    QHash<QString, ToolOutcomeRecord> results;
    QList<QPair<QString, QString>> errors;

    for (const Message &message : messages) {
        for (const ContentBlock &block : message.content) {
            if (const auto *text = std::get_if<TextBlock>(&block)) {
                // Later texts overwrite earlier ones, so the last real request wins. The length
                // test skips short answers: "go on" has 5 graphemes and leaves the earlier task in
                // place.
                if (message.role == MessageRole::User && Graphemes::count(text->text) > 5 && !isLoopNote(text->text))
                    task = Graphemes::prefix(text->text, 200);
            } else if (const auto *use = std::get_if<ToolUseBlock>(&block)) {
                appendUnique(toolNames, use->name);
                calls.append(ToolCallRecord {use->name, use->id});
            } else if (const auto *result = std::get_if<ToolResultBlock>(&block)) {
                results.insert(result->toolUseId, ToolOutcomeRecord {result->content, result->isError});
                // Denied calls are stored with isError set, so they appear here although the loop
                // leaves them out of its error streak.
                if (result->isError) {
                    QString name = QStringLiteral("unknown");
                    // Results carry an id but no tool name. The lookup works because an assistant
                    // turn comes before the message with its results, so the call is already
                    // recorded; without a match the name stays "unknown".
                    for (const ToolCallRecord &call : std::as_const(calls)) {
                        if (call.id == result->toolUseId) {
                            name = call.name;
                            break;
                        }
                    }
                    errors.append({name, Graphemes::prefix(result->content, 100)});
                }
            }
        }
    }

    // Sorted for the TOOLS line alone; calls and errors keep run order, which lessonLines relies
    // on.
    toolNames.sort();
    // Stands when completed is false, which the loop passes from endAtStepLimit.
    QString outcome = QStringLiteral("hit_step_limit");
    if (completed)
        outcome = errors.isEmpty() ? QStringLiteral("completed") : QStringLiteral("completed_with_errors");

    // Taken once, so the date in the text and both time stamps of the entry agree. The date is in
    // UTC and may differ from the user's local day.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString text = QStringLiteral("[Reflexion ") + now.date().toString(Qt::ISODate) + QStringLiteral("]\n")
        + QStringLiteral("TASK: ") + task + u'\n' + QStringLiteral("TOOLS: ") + toolNames.join(QStringLiteral(", "))
        + u'\n' + QStringLiteral("ERRORS: ") + QString::number(errors.size()) + u'\n';
    for (const auto &error : std::as_const(errors))
        text += QStringLiteral("  - ") + error.first + QStringLiteral(": ") + error.second + u'\n';
    text += QStringLiteral("OUTCOME: ") + outcome;
    const QStringList lessons = lessonLines(calls, results);
    if (!lessons.isEmpty())
        text += QStringLiteral("\nLESSON: ") + lessons.join(QStringLiteral("; "));

    // The title is the task cut to 60 graphemes, while the text holds up to 200 of it; cutting by
    // grapheme does not split a combined character.
    return MemoryEntry {QUuid::createUuid(), MemoryType::Reflexion, Graphemes::prefix(task, 60), text, now, now};
}

// Runs from a timer after the loop has ended, so there is no caller to report to and a failed save
// is just logged.
void AgentRuntime::saveReflexion(const QList<Message> &messages, QUuid sessionId, bool completed)
{
    QString errorText;
    if (!MemoryStore::save(reflexionEntry(messages, completed), &errorText))
        DiagnosticLogger::warn(
            QStringLiteral("AgentRuntime"), QStringLiteral("Failed to save reflexion: ") + errorText);
}

} // namespace kestrune
