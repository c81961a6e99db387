#include "core/LogEscaping.h"
#include "providers/AnthropicProvider.h"
#include "providers/AnthropicStreamReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/ProviderFixtures.h"
#include "support/RecordedStream.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;
using Response = LoopbackHttpServer::Response;

namespace {

QByteArray fixture(const QString &name)
{
    return RecordedStream::fixture(QStringLiteral("anthropic"), name);
}

// The reply's body read without the network: the same line reading and closing as the frame.
QStringList decodeDirectly(const QList<QByteArray> &pieces)
{
    AnthropicStreamReader reader;
    return RecordedStream::decode(reader, pieces).summary();
}

QByteArray sse(const QList<QPair<QByteArray, QByteArray>> &events)
{
    QByteArray body;
    for (const auto &event : events)
        body += "event: " + event.first + "\ndata: " + event.second + "\n\n";
    return body;
}

const QByteArray messageStart12
    = R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","usage":{"input_tokens":12,"output_tokens":1}}})";
const QByteArray messageStop = R"({"type":"message_stop"})";

QByteArray textDelta(const QByteArray &text)
{
    return R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + R"("}})";
}

QByteArray toolStart(const QByteArray &id, const QByteArray &name)
{
    return R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":")" + id + R"(","name":")"
        + name + R"(","input":{}}})";
}

QByteArray inputDelta(const QByteArray &json)
{
    return R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":")" + json
        + R"("}})";
}

QByteArray messageDelta(const QByteArray &stopReason, const QByteArray &usage)
{
    return R"({"type":"message_delta","delta":{"stop_reason":")" + stopReason + R"("})"
        + (usage.isEmpty() ? QByteArray() : ",\"usage\":" + usage) + "}";
}

const QByteArray textBlockStart
    = R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})";
const QByteArray blockStop = R"({"type":"content_block_stop","index":0})";

AnthropicProvider providerFor(const LoopbackHttpServer &server, const QString &key = QStringLiteral("sk-ant-test"),
    std::chrono::milliseconds idle = 10s)
{
    return AnthropicProvider(
        QStringLiteral("anthropic"), QStringLiteral("Anthropic"), key, QUrl(server.baseUrl()), idle);
}

ModelResponseStream askHello(AnthropicProvider &provider, CancellationToken cancel = {})
{
    const QUuid session = QUuid::createUuid();
    return provider.stream({Message::text(session, MessageRole::User, QStringLiteral("Hello"))}, std::nullopt, {},
        QStringLiteral("claude-sonnet-4"), 1024, std::move(cancel));
}

void addFixtureRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("text only") << "text_only.sse"
                               << QStringList {"text: Hello",
                                      QStringLiteral("text: ! Grüße — \"quoted\"\nnew line 🙂"), "text:  Done.",
                                      "done: end_turn 25/15"};
    QTest::newRow("one tool use")
        << "tool_use.sse"
        << QStringList {"text: Okay", "text: , let me read that file.",
               R"(tool_use: toolu_01T1x1fJ34qAmk2tNTrN7Up6 file_read {"path": "/home/user/notes.md", "limit": 20})",
               "done: tool_use 472/89"};
    QTest::newRow("several tool uses")
        << "tool_uses_multiple.sse"
        << QStringList {R"(tool_use: toolu_01A grep {"pattern": "TODO", "paths": ["src", "tests"]})",
               "tool_use: toolu_01B memory_list {}",
               R"(tool_use: toolu_01C web_fetch {"url":"https://example.org/a?b=1&c=\u00e9"})",
               "done: tool_use 1200/141"};
    QTest::newRow("error event mid-stream")
        << "error_mid_stream.sse" << QStringList {"text: Let me", "error: Streaming error: Overloaded"};
    QTest::newRow("cut off before its end") << "truncated.sse" << QStringList {"text: Half an ans", lostConnection};
}

const QList<QByteArray> lineEnds = {"\n", "\r\n", "\r"};

} // namespace

class TestAnthropicProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void convertsMessages()
    {
        TestEnvironment env;
        const QUuid s = QUuid::createUuid();
        const ImageBlock image {
            QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), QStringLiteral("shot.png")};
        const ToolUseBlock read {
            QStringLiteral("toolu_1"), QStringLiteral("file_read"), QStringLiteral(R"({"path":"/a"})")};
        const QList<Message> messages = {
            Message::text(s, MessageRole::System, QStringLiteral("system text is not sent here")),
            Message::make(s, MessageRole::User, {TextBlock {QStringLiteral("Hi")}, read, image}),
            Message::make(s, MessageRole::Assistant,
                {TextBlock {QStringLiteral("Sure")}, read,
                    ToolResultBlock {QStringLiteral("toolu_1"), QStringLiteral("x"), false}, image}),
            Message::make(s, MessageRole::Tool,
                {ToolResultBlock {QStringLiteral("toolu_1"), QStringLiteral("ok"), false},
                    ToolResultBlock {QStringLiteral("toolu_2"), QStringLiteral("bad"), true},
                    TextBlock {QStringLiteral("dropped")}}),
            Message::make(s, MessageRole::User, {read}),
            Message::make(s, MessageRole::User, {TextBlock {QString()}}),
            Message::make(s, MessageRole::Assistant,
                {ToolUseBlock {QStringLiteral("toolu_3"), QStringLiteral("shell_command"), QString()}}),
            Message::make(s, MessageRole::Assistant,
                {ToolUseBlock {QStringLiteral("toolu_4"), QStringLiteral("listing"), QStringLiteral("[1, 2]")}}),
        };
        QJsonArray converted;
        for (const AnthropicMessage &message : AnthropicProvider::convertMessages(messages))
            converted.append(message.toJson());
        const QJsonArray expected = QJsonDocument::fromJson(R"([
            {"role":"user","content":[{"type":"text","text":"Hi"},
                {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}}]},
            {"role":"assistant","content":[{"type":"text","text":"Sure"},
                {"type":"tool_use","id":"toolu_1","name":"file_read","input":{"path":"/a"}}]},
            {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"ok"},
                {"type":"tool_result","tool_use_id":"toolu_2","content":"bad","is_error":true},
                {"type":"text","text":""}]},
            {"role":"assistant","content":[{"type":"tool_use","id":"toolu_3","name":"shell_command","input":{}},
                {"type":"tool_use","id":"toolu_4","name":"listing","input":{}}]}
        ])")
                                        .array();
        QCOMPARE(converted, expected);

        const QStringList errors = loggedErrors();
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors[0].contains("[ERROR] [Anthropic] Failed to parse tool input JSON for tool shell_command  ("));
        QVERIFY(errors[1].contains("[ERROR] [Anthropic] Failed to parse tool input JSON for tool listing  ("));
    }

    void sendsTheRequest()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::eventStream({fixture("text_only.sse")}));
        AnthropicProvider provider(QStringLiteral("anthropic"), QStringLiteral("Anthropic"),
            QStringLiteral("sk-ant-test"), QUrl(server.baseUrl() + QStringLiteral("/proxy")));
        QCOMPARE(provider.id(), QStringLiteral("anthropic"));
        QCOMPARE(provider.displayName(), QStringLiteral("Anthropic"));

        ToolDefinition read {QStringLiteral("file_read"), QStringLiteral("Read files"), {}};
        read.inputSchema.type = QStringLiteral("ignored");
        read.inputSchema.properties.insert(QStringLiteral("path"),
            ToolPropertySchema {QStringLiteral("string"), QStringLiteral("File path"), std::nullopt, {}});
        read.inputSchema.properties.insert(QStringLiteral("also"),
            ToolPropertySchema {QStringLiteral("array"), QStringLiteral("More paths"), std::nullopt,
                QJsonObject {{"items", QJsonObject {{"type", "string"}}}}});
        read.inputSchema.required = {QStringLiteral("path")};
        ToolDefinition plain {QStringLiteral("now"), QStringLiteral("The time"), {}};

        const QList<Message> messages
            = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Hello"))};
        const CollectedStream result = collectAll(provider.stream(
            messages, QStringLiteral("Be brief"), {read, plain}, QStringLiteral("claude-sonnet-4"), 1024));
        QCOMPARE(result.summary().last(), QStringLiteral("done: end_turn 25/15"));

        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/proxy/v1/messages"));
        QCOMPARE(request.header("x-api-key"), QByteArray("sk-ant-test"));
        QCOMPARE(request.header("anthropic-version"), QByteArray("2023-06-01"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        const QJsonObject expected = QJsonDocument::fromJson(R"({
            "model":"claude-sonnet-4","max_tokens":1024,"system":"Be brief","stream":true,
            "messages":[{"role":"user","content":[{"type":"text","text":"Hello"}]}],
            "tools":[
                {"name":"file_read","description":"Read files","input_schema":{"type":"object",
                    "properties":{"path":{"type":"string","description":"File path"},
                                  "also":{"type":"array","description":"More paths","items":{"type":"string"}}},
                    "required":["path"]}},
                {"name":"now","description":"The time","input_schema":{"type":"object","properties":{},"required":[]}}]
        })")
                                         .object();
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
    }

    void replaysRecordedStreams_data() { addFixtureRows(); }

    // Through the real HTTP client: the body in its events, and cut at a sample of points.
    void replaysRecordedStreams()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TestEnvironment env;
        LoopbackHttpServer server;
        AnthropicProvider provider = providerFor(server);
        for (const QByteArray &lineEnd : lineEnds) {
            const QByteArray body = RecordedStream::withLineEnds(fixture(name), lineEnd);
            for (const QList<QByteArray> &pieces : RecordedStream::eventStreamReplays(body, lineEnd)) {
                server.respondAlways(Response::inPieces(200, "text/event-stream", pieces, 1));
                QCOMPARE(collectAll(askHello(provider)).summary(), expected);
            }
        }
        // Only the error cases write a record, one per failed stream.
        const qsizetype failures = expected.last().startsWith(QLatin1String("error: ")) ? server.requests().size() : 0;
        QCOMPARE(streamFailures(QStringLiteral("Anthropic")).size(), failures);
    }

    void everyCutGivesTheSameResult_data() { addFixtureRows(); }

    // The decoder alone, with the body split at every byte boundary and read byte by byte.
    void everyCutGivesTheSameResult()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        for (const QByteArray &lineEnd : lineEnds) {
            const QByteArray body = RecordedStream::withLineEnds(fixture(name), lineEnd);
            if (const auto at = RecordedStream::firstDifferingCut(body, decodeDirectly, expected))
                QFAIL(qPrintable(
                    QStringLiteral("differs when cut at %1 with line end %2").arg(*at).arg(lineEnd.toHex())));
            QCOMPARE(decodeDirectly(LoopbackHttpServer::cutEvery(body, 1)), expected);
        }
    }

    void readerRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        const QByteArray toolTurn = sse({{"content_block_start", textBlockStart},
            {"content_block_delta", textDelta("Hel")}, {"content_block_delta", textDelta("lo")},
            {"content_block_stop", blockStop}, {"content_block_start", toolStart("toolu_9", "file_read")},
            {"content_block_delta", inputDelta(R"({\"path\":)")}, {"content_block_delta", inputDelta(R"(\"/tmp/a\"})")},
            {"content_block_stop", blockStop}});
        const QStringList toolItems = {"text: Hel", "text: lo", R"(tool_use: toolu_9 file_read {"path":"/tmp/a"})"};

        QTest::newRow("text and a tool use") << sse({{"message_start", messageStart12}}) + toolTurn
                + sse({{"message_delta", messageDelta("tool_use", R"({"input_tokens":12,"output_tokens":40})")},
                    {"message_stop", messageStop}})
                                             << toolItems + QStringList {"done: tool_use 12/40"};
        QTest::newRow("delta usage with output tokens only") << sse({{"message_start", messageStart12}}) + toolTurn
                + sse({{"message_delta", messageDelta("tool_use", R"({"output_tokens":40})")},
                    {"message_stop", messageStop}}) << toolItems + QStringList {"done: tool_use 12/40"};
        QTest::newRow("the start's input count wins over the delta's") << sse({{"message_start", messageStart12},
            {"message_delta", messageDelta("end_turn", R"({"input_tokens":99,"output_tokens":7})")},
            {"message_stop", messageStop}}) << QStringList {"done: end_turn 12/7"};
        QTest::newRow("delta without usage keeps the start's counts") << sse({{"message_start", messageStart12},
            {"message_delta", messageDelta("max_tokens", {})}, {"message_stop", messageStop}})
                                                                      << QStringList {"done: max_tokens 12/1"};
        QTest::newRow("unknown stop reason ends the turn") << sse(
            {{"message_delta", messageDelta("pause_turn", R"({"output_tokens":3})")}, {"message_stop", messageStop}})
                                                           << QStringList {"done: end_turn 0/3"};
        QTest::newRow("undecodable delta is skipped whole") << sse({{"message_start", messageStart12},
            {"message_delta", messageDelta("tool_use", R"({"output_tokens":"many"})")},
            {"content_block_delta", R"({"delta":{"type":"text_delta","text":"no index"}})"},
            {"message_stop", messageStop}}) << QStringList {"done: end_turn 12/1"};
        QTest::newRow("tool use without input pieces") << sse(
            {{"content_block_start", toolStart("toolu_5", "now")}, {"content_block_delta", inputDelta("")},
                {"content_block_stop", blockStop}, {"message_delta", messageDelta("tool_use", {})},
                {"message_stop", messageStop}}) << QStringList {"tool_use: toolu_5 now {}", "done: tool_use 0/0"};
        QTest::newRow("a second tool start replaces the pending one") << sse({{"content_block_start",
                                                                                  toolStart("toolu_a", "lost")},
            {"content_block_delta", inputDelta(R"({\"a\":1})")}, {"content_block_start", toolStart("toolu_b", "kept")},
            {"content_block_delta", inputDelta(R"({\"b\":2})")}, {"content_block_stop", blockStop},
            {"message_stop", messageStop}}) << QStringList {R"(tool_use: toolu_b kept {"b":2})", "done: end_turn 0/0"};
        QTest::newRow("empty text delta, stop of a text block, block start text") << sse(
            {{"content_block_start",
                 R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"not yielded"}})"},
                {"content_block_delta", textDelta("")}, {"content_block_stop", blockStop},
                {"message_stop", messageStop}}) << QStringList {"text: ", "done: end_turn 0/0"};
        QTest::newRow("data before any event, pings, other forms of line")
            << QByteArray("data: " + textDelta("orphan") + "\n\n: keep-alive comment\n")
                + sse({{"ping", R"({"type": "ping"})"}}) + "data: " + textDelta("still a ping") + "\n"
                + "event:content_block_delta\ndata: " + textDelta("no blank after event") + "\n"
                + "event: content_block_delta\ndata:" + textDelta("no blank after data") + "\n"
                + "event: content_block_delta \ndata: " + textDelta("trailing blank in the kind") + "\n"
                + sse({{"message_stop", messageStop}})
            << QStringList {"done: end_turn 0/0"};
        QTest::newRow("error event that is not JSON")
            << sse({{"content_block_delta", textDelta("partial")}, {"error", "upstream connect error"}})
            << QStringList {"text: partial", "error: Streaming error: upstream connect error"};
        QTest::newRow("no message stop") << sse(
            {{"message_start", messageStart12}, {"message_delta", messageDelta("end_turn", R"({"output_tokens":5})")}})
                                         << QStringList {lostConnection};
        QTest::newRow("empty body") << QByteArray() << QStringList {lostConnection};
    }

    void readerRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QCOMPARE(decodeDirectly({body}), expected);
    }

    void refusedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("400")
            << 400 << fixture("error_400.json")
            << "Anthropic API error (400): messages.1.content.0.tool_use.input: Input should be a valid dictionary";
        QTest::newRow("401 over several lines")
            << 401 << fixture("error_401.json") << "Anthropic API error (401): invalid x-api-key";
        QTest::newRow("429") << 429 << fixture("error_429.json")
                             << "Anthropic API error (429): This request would exceed the rate limit for your "
                                "organization of 50,000 input tokens per minute.";
        QTest::newRow("529") << 529 << fixture("error_529.json") << "Anthropic API error (529): Overloaded";
        QTest::newRow("500 not JSON") << 500 << QByteArray("upstream\r\nerror\n")
                                      << "Anthropic API error (500): upstream\nerror";
    }

    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::inPieces(status, "application/json", LoopbackHttpServer::cutEvery(body, 16)));
        AnthropicProvider provider = providerFor(server);
        QCOMPARE(collectAll(askHello(provider)).summary(), QStringList {"error: " + error});
        const QStringList errors = loggedErrors();
        QCOMPARE(errors.size(), 1);
        // The log writes the lines of a refused body on its one line, their breaks escaped.
        QVERIFY(errors.first().contains("[ERROR] [Anthropic] Stream failed: " + LogEscaping::escaped(error) + "  ("));
    }

    void missingKey()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        AnthropicProvider provider = providerFor(server, QString());
        const QString text = QStringLiteral("No Anthropic API key configured. Add one in Settings > Model.");
        QCOMPARE(collectAll(askHello(provider)).summary(), QStringList {"error: " + text});
        QVERIFY(server.requests().isEmpty());
        const QStringList errors = loggedErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains("[ERROR] [Anthropic] Stream failed: " + text + "  ("));
    }

    void idleTimeOutAfterItems()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response
            = Response::eventStream(RecordedStream::eventsOf(fixture("text_only.sse"), "\n").mid(0, 4), 1);
        response.stall = true;
        server.respondAlways(response);
        AnthropicProvider provider = providerFor(server, QStringLiteral("k"), 300ms);
        QCOMPARE(
            collectAll(askHello(provider)).summary(), (QStringList {"text: Hello", "error: The request timed out."}));
        QVERIFY(loggedErrors().first().contains("[ERROR] [Anthropic] Stream failed: The request timed out.  ("));
    }

    void cancelMidStream()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response = Response::eventStream(RecordedStream::eventsOf(fixture("tool_use.sse"), "\n"), 30);
        server.respondAlways(response);
        AnthropicProvider provider = providerFor(server);
        auto firstTextThenStop = [](ModelResponseStream stream) -> QCoro::Task<QStringList> {
            QStringList seen;
            while (auto item = co_await stream.next()) {
                seen.append(std::get<ModelText>(*item).text);
                stream.cancel();
            }
            co_return seen;
        };
        QCOMPARE(runTask(firstTextThenStop(askHello(provider))), QStringList {"Okay"});
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
        QVERIFY(loggedErrors().isEmpty());
    }

    void concurrentCallsShareNoState()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        server.setFallback([](const LoopbackHttpServer::Request &request) {
            const bool tools = QJsonDocument::fromJson(request.body).object().value("model").toString() == "tools";
            const QByteArray body = fixture(tools ? "tool_uses_multiple.sse" : "text_only.sse");
            return Response::inPieces(200, "text/event-stream", LoopbackHttpServer::cutEvery(body, 40), 1);
        });
        AnthropicProvider provider = providerFor(server);
        const QList<Message> hello = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Hi"))};
        ModelResponseStream text = provider.stream(hello, std::nullopt, {}, QStringLiteral("text"), 100);
        ModelResponseStream tools = provider.stream(hello, std::nullopt, {}, QStringLiteral("tools"), 100);
        const QStringList toolSummary = collectAll(tools).summary();
        const QStringList textSummary = collectAll(text).summary();
        QCOMPARE(textSummary.last(), QStringLiteral("done: end_turn 25/15"));
        QCOMPARE(textSummary.size(), 4);
        QCOMPARE(toolSummary.last(), QStringLiteral("done: tool_use 1200/141"));
        QCOMPARE(toolSummary.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestAnthropicProvider)
#include "tst_AnthropicProvider.moc"
