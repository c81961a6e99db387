/*
 * Supplies the provider client tests with a sample conversation and tools, views of the error log,
 * an unused port, and ways to collect and compare streams. The log helpers build on each other:
 * streamFailures() narrows what loggedErrors() returns. The two sample builders return fresh
 * values at each call, so a test may change its copy.
 */
#include "support/ProviderFixtures.h"

#include "core/DiagnosticLogger.h"
#include "support/TestEnvironment.h"

#include <QRegularExpression>
#include <QTcpServer>

namespace kestrune::test {

const QString lostConnection
    = QStringLiteral("error: Streaming error: The network connection was lost before the reply was complete.");

QStringList loggedErrors()
{
    // Flushed first, so that records still waiting to be written are among those read back.
    DiagnosticLogger::flush();
    return DiagnosticLogger::recentErrors(50);
}

QStringList streamFailures(const QString &category)
{
    // A plain, case-sensitive substring match: for "Ollama" it keeps records containing "[ERROR]
    // [Ollama] Stream failed: ". The 50-record limit applies before this filter, so errors of
    // other categories use it up too.
    return loggedErrors().filter(QStringLiteral("[ERROR] [%1] Stream failed: ").arg(category));
}

CollectedStream collectDroppingConnections(ModelResponseStream stream, LoopbackHttpServer &server)
{
    // The coroutine reads `server` through the closure, not its own frame, so the closure is a
    // named local that outlives runTask(). The stream is a by-value parameter and lives in the
    // frame.
    auto dropAfterEachItem = [&server](ModelResponseStream s) -> QCoro::Task<CollectedStream> {
        CollectedStream seen;
        try {
            while (auto item = co_await s.next()) {
                seen.items.append(*item);
                server.dropConnections();
            }
        } catch (...) {
            // Kept beside the items instead of rethrown, so a test can check both what arrived
            // before the drop and how the stream ended.
            seen.error = std::current_exception();
        }
        co_return seen;
    };
    return runTask(dropAfterEachItem(std::move(stream)));
}

QStringList summaryWithStableIds(const CollectedStream &stream, const QString &prefix)
{
    // The prefix is escaped, so its characters match literally. The lookahead wants a space after
    // the UUID without consuming it, so an id with extra characters attached stays unreplaced.
    const QRegularExpression id(QRegularExpression::escape(prefix)
        + QStringLiteral("-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}(?= )"));
    QStringList lines = stream.summary();
    for (QString &line : lines) {
        if (line.startsWith(QLatin1String("tool_use: ")))
            line.replace(id, prefix + QStringLiteral("-<id>"));
    }
    return lines;
}

QList<Message> mixedConversation()
{
    const QUuid s = QUuid::createUuid();
    const ImageBlock image {QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), QStringLiteral("shot.png")};
    const ToolUseBlock read {
        QStringLiteral("call_1"), QStringLiteral("file_read"), QStringLiteral("{\"path\":\"/a\"}")};
    const ToolUseBlock grep {QStringLiteral("call_2"), QStringLiteral("grep"), QStringLiteral("{}")};
    // Blocks also stand where they are unusual: a tool use in a user message, a text among tool
    // results, an image alone and an empty text. call_1 is used again after its result.
    return {
        Message::text(s, MessageRole::System, QStringLiteral("not sent")),
        Message::make(s, MessageRole::User,
            {TextBlock {QStringLiteral("Look at")}, image, read, TextBlock {QStringLiteral("this")}}),
        Message::make(s, MessageRole::Assistant, {TextBlock {QStringLiteral("Sure")}, read, grep}),
        Message::make(s, MessageRole::Tool,
            {ToolResultBlock {QStringLiteral("call_1"), QStringLiteral("one"), false},
                ToolResultBlock {QStringLiteral("call_2"), QStringLiteral("two"), true},
                TextBlock {QStringLiteral("dropped")}}),
        Message::make(s, MessageRole::Assistant, {read}),
        Message::make(s, MessageRole::User, {image}),
        Message::make(s, MessageRole::User, {TextBlock {QString()}}),
        Message::text(s, MessageRole::User, QStringLiteral("Thanks")),
    };
}

QList<ToolDefinition> sampleTools()
{
    ToolDefinition read {QStringLiteral("file_read"), QStringLiteral("Read files"), {}};
    read.inputSchema.type = QStringLiteral("not read");
    read.inputSchema.properties.insert(QStringLiteral("path"),
        ToolPropertySchema {QStringLiteral("string"), QStringLiteral("File path"), std::nullopt,
            QJsonObject {{QStringLiteral("minLength"), 1}}});
    read.inputSchema.properties.insert(QStringLiteral("mode"),
        ToolPropertySchema {QStringLiteral("string"), QStringLiteral("How much"),
            QStringList {QStringLiteral("head"), QStringLiteral("all")}, {}});
    read.inputSchema.required = {QStringLiteral("path")};
    return {read, ToolDefinition {QStringLiteral("now"), QStringLiteral("The time"), {}}};
}

quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free loopback port");
    // The port is read before the probe's destructor closes it. Port 0 in listen() lets the system
    // choose a free one.
    return probe.serverPort();
}

} // namespace kestrune::test
