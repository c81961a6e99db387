/*
 * Exercises the OpenAI-style chat provider at three depths: its conversion of messages and tools
 * to request JSON, its stream reader fed with raw bytes, and the whole provider talking to a
 * loopback HTTP server. Stream results are compared as lists of summary strings: "text: ..."
 * entries, "tool_use: id name arguments" entries, and a closing "done: reason prompt/completion"
 * or an error. The same table of recorded bodies drives both the HTTP replays and the decoder-only
 * cuts, so both paths must agree on one expected result. Tests that use the server set up the
 * TestEnvironment first and set the server's reply before they read the stream.
 */
#include "core/DiagnosticLogger.h"
#include "core/LogEscaping.h"
#include "providers/OpenAIProvider.h"
#include "providers/OpenAIStreamReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/ProviderFixtures.h"
#include "support/RecordedStream.h"
#include "support/TestEnvironment.h"

#include <QFile>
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
    return RecordedStream::fixture(QStringLiteral("openai"), name);
}

// Builds a new reader for each call, so nothing buffered from one body can leak into the next.
// Each element of the list stands for one read from the network. The signature lets the function
// itself be handed to firstDifferingCut().
QStringList decodeDirectly(const QList<QByteArray> &pieces)
{
    OpenAIStreamReader reader;
    return RecordedStream::decode(reader, pieces).summary();
}

// The blank line is what ends an event in the event-stream format. The JSON must therefore sit on
// one line, because a raw line break would split the record.
QByteArray data(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

// The text is pasted between JSON quotes as it is, so callers must pass text that needs no
// escaping or is already escaped.
QByteArray textChunk(const QByteArray &text)
{
    return data(R"({"choices":[{"index":0,"delta":{"content":")" + text + R"("},"finish_reason":null}]})");
}

// The argument goes in unquoted and has to be a complete JSON array, which is what callDelta()
// returns. No finish_reason key is written, so the end has to come from a later chunk.
QByteArray callsChunk(const QByteArray &calls)
{
    return data(R"({"choices":[{"index":0,"delta":{"tool_calls":)" + calls + "}}]}");
}

QByteArray finishChunk(const QByteArray &reason)
{
    return data(R"({"choices":[{"index":0,"delta":{},"finish_reason":")" + reason + R"("}]})");
}

// Usage travels in a chunk whose choices array is empty, the form in which it follows the finish
// reason. usageChunk(30, 4) shows up as "30/4" in the done entry.
QByteArray usageChunk(int prompt, int completion)
{
    return data(R"({"choices":[],"usage":{"prompt_tokens":)" + QByteArray::number(prompt) + R"(,"completion_tokens":)"
        + QByteArray::number(completion) + "}}");
}

// One tool-call delta as a one-element "tool_calls" array; null pointers and index -1 leave keys out.
QByteArray callDelta(int index, const char *id, const char *name, const char *arguments = nullptr)
{
    QJsonObject call;
    // Zero is a real index and is written; a negative one leaves the key out.
    if (index >= 0)
        call.insert("index", index);
    // The test is for a null pointer, not for emptiness: an empty string still writes "id":"". The
    // fragments row relies on that difference to send blank ids and names.
    if (id)
        call.insert("id", id);
    QJsonObject function;
    if (name)
        function.insert("name", name);
    if (arguments)
        function.insert("arguments", arguments);
    if (name || arguments)
        call.insert("function", function);
    // The arguments are a string value, so serialising escapes their quotes: {"n":2} becomes
    // "{\"n\":2}" on the wire. Compact output keeps the array on one line, as data() requires.
    return QJsonDocument(QJsonArray {call}).toJson(QJsonDocument::Compact);
}

const QByteArray doneLine = "data: [DONE]\n\n";

// The server's URL is passed without a version path, since the provider adds /v1/chat/completions
// itself. The default key is not empty because a provider without a key fails before it sends
// anything, as missingKey() checks.
OpenAIProvider providerFor(const LoopbackHttpServer &server, const QString &key = QStringLiteral("sk-test"))
{
    return OpenAIProvider(QStringLiteral("openai"), QStringLiteral("OpenAI"), key, QUrl(server.baseUrl()), 10s);
}

ModelResponseStream askHello(OpenAIProvider &provider)
{
    const QUuid session = QUuid::createUuid();
    return provider.stream({Message::text(session, MessageRole::User, QStringLiteral("Hello"))}, std::nullopt, {},
        QStringLiteral("gpt-4.1"), 1024);
}

// Both replay tests call this from their data functions, so a recording added here is checked
// through HTTP and at every byte cut without further work.
void addFixtureRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("text only") << "text_only.sse"
                               << QStringList {"text: Hello",
                                      QStringLiteral("text: ! Grüße — \"quoted\"\nnew line 🙂"),
                                      QStringLiteral("text:  café 😀 Done."), "done: end_turn 25/15"};
    // The fragments must come out as one entry with their argument text joined, not as one entry
    // per chunk.
    QTest::newRow("one tool call in many fragments")
        << "tool_call.sse"
        << QStringList {R"(tool_use: call_kR1yqzUe8rWw3xL0 file_read {"path":"/home/user/notes.md","limit":20})",
               "done: tool_use 472/89"};
    QTest::newRow("parallel tool calls")
        << "tool_calls_parallel.sse"
        << QStringList {"text: Checking both.",
               R"(tool_use: call_A1 grep {"pattern": "TODO", "paths": ["src", "tests"]})",
               "tool_use: call_B2 memory_list {}",
               R"(tool_use: call_C3 web_fetch {"url":"https://example.org/a?b=1&c=\u00e9"})",
               "done: tool_use 1200/141"};
    // Only the two answer pieces may appear; the reasoning text yields no entry of its own.
    QTest::newRow("reasoning content is not the reply")
        << "reasoning_content.sse" << QStringList {"text: Hi", "text:  there!", "done: end_turn 13/22"};
    // Without an index the calls can't be told apart by number, yet the three must stay separate
    // and in order.
    QTest::newRow("tool calls without an index") << "tool_calls_without_index.sse"
                                                 << QStringList {R"(tool_use: call_one file_read {"path":"/tmp/a"})",
                                                        R"(tool_use: call_two file_read {"path":"/tmp/b"})",
                                                        "tool_use: call_three now {}", "done: tool_use 90/30"};
    QTest::newRow("a refusal is the reply's text")
        << "refusal.sse" << QStringList {"text: I'm sorry,", "text:  I can't help with that.", "done: end_turn 31/9"};
    // A finish reason is enough to complete a reply, so the missing end marker is no failure here.
    QTest::newRow("finish reason without [DONE]")
        << "no_done.sse" << QStringList {"text: Bonjour", "text: .", "done: max_tokens 7/2"};
    // Text that was already delivered stays in the result; the error takes the place of the done
    // entry.
    QTest::newRow("error record mid-stream")
        << "error_mid_stream.sse"
        << QStringList {"text: Let me",
               "error: Streaming error: The server had an error while processing your request. Sorry about that!"};
    // Neither a finish reason nor an end marker arrives, so the reply counts as a lost connection
    // even though some text got through.
    QTest::newRow("cut off before its end")
        << "truncated.sse" << QStringList {"text: Half an", "text:  ans", lostConnection};
}

// The event-stream format accepts all three line ends. The two-byte one is the delicate case: when
// a read stops between \r and \n, the \n that follows must not count as another, empty line.
const QList<QByteArray> lineEnds = {"\n", "\r\n", "\r"};

// One row of sendsTheRequestToEachHost(). The id matters beyond labelling: "mistral" selects a
// different request body.
struct Host {
    const char *id;
    const char *displayName;
    const char *basePath; // the path the registry's base URL carries
};

// The base path goes in front of the fixed API path, so "/openai" leads to a request for
// /openai/v1/chat/completions, and an empty one to /v1/chat/completions.
const Host hosts[] = {
    {"openai", "OpenAI", ""},
    {"groq", "Groq", "/openai"},
    {"xai", "xAI (Grok)", ""},
    {"mistral", "Mistral", ""},
    {"deepseek", "DeepSeek", ""},
    {"qwen", "Alibaba Qwen", "/compatible-mode"},
    {"fireworks", "Fireworks AI", "/inference"},
};

} // namespace

// Qt Test runs the private slots as tests. A slot named like a test with _data added is not a test
// itself but fills the table, and the test then runs once per row, reading the columns with QFETCH
// by name.
class TestOpenAIProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Ten messages go in and seven come out, because some are dropped and one is split in two. The
    // conversion is called directly, so no server is needed.
    void buildsMessages()
    {
        const QUuid s = QUuid::createUuid();
        const ImageBlock image {
            QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), QStringLiteral("shot.png")};
        const ToolUseBlock read {
            QStringLiteral("call_1"), QStringLiteral("file_read"), QStringLiteral(R"({"path":"/a"})")};
        const ToolResultBlock result {QStringLiteral("call_1"), QStringLiteral("contents"), false};
        // Stored system text is dropped, and so are user messages left with only a tool result or
        // empty text. User texts are joined by a line break ("Hi" and "there"), but an image turns
        // the content into a list of parts, where even the empty text is kept. Assistant messages
        // keep text and tool calls only, so one holding just an image shrinks to its role. A tool
        // message becomes one message per result, loses its text and error flag, and vanishes if
        // it has no result.
        const QList<Message> messages = {
            Message::text(s, MessageRole::System, QStringLiteral("stored system text is not sent")),
            Message::make(s, MessageRole::User, {TextBlock {QStringLiteral("Hi")}, result, TextBlock {"there"}}),
            Message::make(s, MessageRole::User, {TextBlock {QString()}, image, read}),
            Message::make(s, MessageRole::User, {result}),
            Message::make(s, MessageRole::User, {TextBlock {QString()}}),
            Message::make(s, MessageRole::Assistant, {TextBlock {QStringLiteral("Sure")}, read, image, result}),
            Message::make(s, MessageRole::Assistant, {read}),
            Message::make(s, MessageRole::Assistant, {image}),
            Message::make(s, MessageRole::Tool,
                {result, ToolResultBlock {QStringLiteral("call_2"), QStringLiteral("bad"), true},
                    TextBlock {QStringLiteral("dropped")}}),
            Message::make(s, MessageRole::Tool, {TextBlock {QStringLiteral("no result")}}),
        };
        // Comparing parsed JSON makes the order of keys irrelevant while the order of messages
        // still counts.
        QJsonArray converted;
        for (const OpenAIMessage &message : OpenAIProvider::buildMessages(messages))
            converted.append(message.toJson());
        // The word ARGUMENTS stands in for text with two levels of quoting. After the replacement
        // the JSON holds "{\"path\":\"/a\"}", so once parsed the arguments are the string
        // {"path":"/a"} and not a nested object, which is how the API carries them.
        const QJsonArray expected = QJsonDocument::fromJson(QByteArray(R"([
            {"role":"user","content":"Hi\nthere"},
            {"role":"user","content":[{"type":"text","text":""},
                {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]},
            {"role":"assistant","content":"Sure","tool_calls":[
                {"id":"call_1","type":"function","function":{"name":"file_read","arguments":"ARGUMENTS"}}]},
            {"role":"assistant","tool_calls":[
                {"id":"call_1","type":"function","function":{"name":"file_read","arguments":"ARGUMENTS"}}]},
            {"role":"assistant"},
            {"role":"tool","content":"contents","tool_call_id":"call_1"},
            {"role":"tool","content":"bad","tool_call_id":"call_2"}
        ])")
                                                                .replace("ARGUMENTS", "{\\\"path\\\":\\\"/a\\\"}"))
                                        .array();
        QCOMPARE(converted, expected);
    }

    void sendsTheRequestToEachHost_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("basePath");
        for (const Host &host : hosts)
            QTest::newRow(host.id) << host.id << host.displayName << host.basePath;
    }

    // Sends one request that uses a system prompt, an image and two tools, and compares everything
    // the server received. The body is the same for every host but one.
    void sendsTheRequestToEachHost()
    {
        QFETCH(QString, id);
        QFETCH(QString, displayName);
        QFETCH(QString, basePath);
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::eventStream({fixture("text_only.sse")}));
        // The key contains the host's id, so the authorization check below proves that this
        // provider's own key was sent.
        OpenAIProvider provider(id, displayName, QStringLiteral("sk-") + id, QUrl(server.baseUrl() + basePath));
        QCOMPARE(provider.id(), id);
        QCOMPARE(provider.displayName(), displayName);

        ToolDefinition read {QStringLiteral("file_read"), QStringLiteral("Read files"), {}};
        // The value must not reach the wire: the expected body says "object" for the parameters'
        // type whatever is set here.
        read.inputSchema.type = QStringLiteral("ignored");
        read.inputSchema.properties.insert(QStringLiteral("path"),
            ToolPropertySchema {QStringLiteral("string"), QStringLiteral("File path"), std::nullopt, {}});
        // The extra keywords are merged into the property itself, so items and maxItems appear
        // beside type and description.
        read.inputSchema.properties.insert(QStringLiteral("also"),
            ToolPropertySchema {QStringLiteral("array"), QStringLiteral("More paths"), std::nullopt,
                QJsonObject {{"items", QJsonObject {{"type", "string"}}}, {"maxItems", 4}}});
        // The list of permitted values becomes the property's "enum"; the two properties without a
        // list get no such key.
        read.inputSchema.properties.insert(QStringLiteral("mode"),
            ToolPropertySchema {QStringLiteral("string"), QStringLiteral("How"), QStringList {"read", "peek"}, {}});
        read.inputSchema.required = {QStringLiteral("path")};
        // A tool without parameters still has to send an empty properties object and an empty
        // required array, rather than leave them out.
        const ToolDefinition plain {QStringLiteral("now"), QStringLiteral("The time"), {}};

        const ImageBlock image {QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), std::nullopt};
        const QList<Message> messages = {Message::make(
            QUuid::createUuid(), MessageRole::User, {TextBlock {QStringLiteral("What is this?")}, image})};
        // Reading the stream to its end first means the request has been received in full before
        // the checks below look at it.
        const CollectedStream result = collectAll(
            provider.stream(messages, QStringLiteral("Be brief"), {read, plain}, QStringLiteral("some-model"), 2048));
        QCOMPARE(result.summary().last(), QStringLiteral("done: end_turn 25/15"));

        // QCOMPARE leaves the test on failure, so first() below is never called on an empty list.
        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, basePath.toUtf8() + "/v1/chat/completions");
        QCOMPARE(request.header("authorization"), "Bearer sk-" + id.toUtf8());
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // JSON strings carry line breaks in escaped form, so a raw one in the body could only come
        // from indented output.
        QVERIFY2(!request.body.contains('\n'), "the body is compact JSON");
        QJsonObject expected = QJsonDocument::fromJson(R"({
            "model":"some-model","stream":true,"stream_options":{"include_usage":true},"max_completion_tokens":2048,
            "messages":[{"role":"system","content":"Be brief"},
                {"role":"user","content":[{"type":"text","text":"What is this?"},
                    {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]}],
            "tools":[
                {"type":"function","function":{"name":"file_read","description":"Read files","parameters":{
                    "type":"object","properties":{
                        "path":{"type":"string","description":"File path"},
                        "also":{"type":"array","description":"More paths","items":{"type":"string"},"maxItems":4},
                        "mode":{"type":"string","description":"How","enum":["read","peek"]}},
                    "required":["path"]}}},
                {"type":"function","function":{"name":"now","description":"The time","parameters":{
                    "type":"object","properties":{},"required":[]}}}]
        })")
                                   .object();
        // The limit is still sent, under its older name with the same 2048, while stream_options
        // has no replacement. The rest of the body must match the other hosts.
        if (id == QLatin1String("mistral")) {
            // Mistral refuses both newer keys with a 422.
            expected.remove("stream_options");
            expected.remove("max_completion_tokens");
            expected.insert("max_tokens", 2048);
        }
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
    }

    // Absent parts must leave no trace in the body: no "tools" key at all instead of an empty
    // array, and no system message.
    void requestWithoutToolsOrSystemPrompt()
    {
        OpenAIProvider provider(
            QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("k"), OpenAIWire::baseURL());
        QCOMPARE(provider.baseURL(), QUrl(QStringLiteral("https://api.openai.com")));
        const QList<Message> hello = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Hi"))};
        // The second value is an optional that does hold a string, but an empty one. It must act
        // like no prompt, or the request would open with a blank system message.
        for (const std::optional<QString> &system : {std::optional<QString>(), std::optional<QString>(QString())}) {
            const QJsonObject body = provider.makeRequest(hello, system, {}, QStringLiteral("m"), 10).toJson();
            QVERIFY(!body.contains("tools"));
            const QJsonArray expected {QJsonObject {{"role", "user"}, {"content", "Hi"}}};
            QCOMPARE(body.value("messages").toArray(), expected);
        }
        // The request is only prepared and its URL read. No stream is started, so the public
        // address is never contacted.
        const ProviderRequest prepared = provider.prepareRequest(hello, std::nullopt, {}, QStringLiteral("m"), 10);
        QCOMPARE(prepared.request.url().toString(), QStringLiteral("https://api.openai.com/v1/chat/completions"));
    }

    void replaysRecordedStreams_data() { addFixtureRows(); }

    // Through the real HTTP client: the body in its events, and cut at a sample of points.
    void replaysRecordedStreams()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TestEnvironment env;
        LoopbackHttpServer server;
        OpenAIProvider provider = providerFor(server);
        // One provider and one server handle all the replays of a row, so this also checks that an
        // earlier reply, failed ones included, doesn't affect the next.
        for (const QByteArray &lineEnd : lineEnds) {
            const QByteArray body = RecordedStream::withLineEnds(fixture(name), lineEnd);
            for (const QList<QByteArray> &pieces : RecordedStream::eventStreamReplays(body, lineEnd)) {
                // The reply has to be replaced before each request, since the server goes on
                // giving the last one it was set.
                server.respondAlways(Response::inPieces(200, "text/event-stream", pieces, 1));
                QCOMPARE(collectAll(askHello(provider)).summary(), expected);
            }
        }
        // Each replay makes one request, so a row that ends in an error must log as many failures
        // as the server saw requests. A row that ends in "done" must log none.
        const qsizetype failures = expected.last().startsWith(QLatin1String("error: ")) ? server.requests().size() : 0;
        QCOMPARE(streamFailures(QStringLiteral("OpenAI")).size(), failures);
    }

    void everyCutGivesTheSameResult_data() { addFixtureRows(); }

    // The decoder alone, with the body split at every byte boundary and read byte by byte.
    void everyCutGivesTheSameResult()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        for (const QByteArray &lineEnd : lineEnds) {
            const QByteArray body = RecordedStream::withLineEnds(fixture(name), lineEnd);
            // A position comes back only if some cut changes the result, and the test stops there.
            // The line end is shown in hex because it can't be printed: \r\n reads as 0d0a.
            if (const auto at = RecordedStream::firstDifferingCut(body, decodeDirectly, expected))
                QFAIL(qPrintable(
                    QStringLiteral("differs when cut at %1 with line end %2").arg(*at).arg(lineEnd.toHex())));
            // Single bytes are the hardest case: every marker, line end and multi-byte UTF-8
            // character arrives in parts, and the reader must hold each part until the rest is
            // there.
            QCOMPARE(decodeDirectly(LoopbackHttpServer::cutEvery(body, 1)), expected);
        }
    }

    // Small handmade bodies, one rule to a row, each decoded as a single piece. The builders above
    // supply well-formed chunks, and the raw strings the irregular ones.
    void readerRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        // A call that never receives arguments; it comes out with {} so that the result is still
        // valid JSON.
        const QByteArray readCall = callsChunk(R"([{"index":0,"id":"call_r","function":{"name":"file_read"}}])");

        // The finish reason alone must not end the reply, or the usage behind it would be lost and
        // the entry would read 0/0.
        QTest::newRow("finish reason first, usage in a later chunk") << readCall + finishChunk("tool_calls")
                + usageChunk(30, 4) + doneLine << QStringList {"tool_use: call_r file_read {}", "done: tool_use 30/4"};
        QTest::newRow("no usage at all") << textChunk("a") + finishChunk("stop") + doneLine
                                         << QStringList {"text: a", "done: end_turn 0/0"};
        // Usage is replaced, not added up: 1/2 and then 7/9 give 7/9, not 8/11.
        QTest::newRow("the later usage wins") << usageChunk(1, 2) + finishChunk("stop") + usageChunk(7, 9) + doneLine
                                              << QStringList {"done: end_turn 7/9"};
        // Calls are emitted by index and not by arrival, so call_a comes first although call_b was
        // seen first.
        QTest::newRow("index 1 before index 0") << callsChunk(callDelta(1, "call_b", "second", "{\"n\":2}"))
                + callsChunk(callDelta(0, "call_a", "first", "{\"n\":1}")) + finishChunk("tool_calls") + doneLine
                                                << QStringList {R"(tool_use: call_a first {"n":1})",
                                                       R"(tool_use: call_b second {"n":2})", "done: tool_use 0/0"};
        // The arguments are the pieces joined in order: "", {"pattern": and "a"}. The empty id in
        // the second chunk and the empty name in the third must neither overwrite call_x and grep
        // nor start another call.
        QTest::newRow("fragments: id and name first, then arguments, empty ids later")
            << callsChunk(R"([{"index":0,"id":"call_x","type":"function","function":{"name":"grep","arguments":""}}])")
                + callsChunk(callDelta(0, "", nullptr, "{\"pattern\":"))
                + callsChunk(callDelta(0, nullptr, "", "\"a\"}")) + finishChunk("tool_calls") + doneLine
            << QStringList {R"(tool_use: call_x grep {"pattern":"a"})", "done: tool_use 0/0"};
        // A call without a name can't be run, so call_n disappears together with its arguments.
        // The two blanks in the expected entry surround an empty id.
        QTest::newRow("a call without a name is dropped, one without an id is kept")
            << callsChunk(R"([{"index":0,"id":"call_n","function":{"arguments":"{}"}}])")
                + callsChunk(R"([{"index":1,"function":{"name":"now"}}])") + finishChunk("tool_calls") + doneLine
            << QStringList {"tool_use:  now {}", "done: tool_use 0/0"};
        // A different id that isn't empty starts a new call even under the same index. Going by
        // index alone would join the arguments into {"x":1}{"y":2}.
        QTest::newRow("a host that numbers every call 0")
            << callsChunk(callDelta(0, "call_1", "a", "{\"x\":1}"))
                + callsChunk(callDelta(0, "call_2", "b", "{\"y\":2}")) + finishChunk("tool_calls") + doneLine
            << QStringList {R"(tool_use: call_1 a {"x":1})", R"(tool_use: call_2 b {"y":2})", "done: tool_use 0/0"};
        // When one delta has both, the content comes before the refusal, each as its own text
        // entry.
        QTest::newRow("refusal beside content, in order; null and empty refusals give nothing")
            << data(R"({"choices":[{"delta":{"content":"Partly","refusal":" no"}}]})")
                + data(R"({"choices":[{"delta":{"content":null,"refusal":null}}]})")
                + data(R"({"choices":[{"delta":{"refusal":""},"finish_reason":"stop"}]})") + doneLine
            << QStringList {"text: Partly", "text:  no", "done: end_turn 0/0"};
        // Only the empty string is skipped. A single blank is real text, since dropping it would
        // run words together.
        QTest::newRow("empty and blank content") << textChunk("") + textChunk(" ") + finishChunk("stop") + doneLine
                                                 << QStringList {"text:  ", "done: end_turn 0/0"};
        // The choice's index is ignored, so texts are taken in order of appearance, and the second
        // choice's "length" ends the whole reply as max_tokens.
        QTest::newRow("several choices feed one reply")
            << data(
                   R"({"choices":[{"index":0,"delta":{"content":"one"}},{"index":1,"delta":{"content":"two"},"finish_reason":"length"}]})")
                + doneLine
            << QStringList {"text: one", "text: two", "done: max_tokens 0/0"};
        // The last finish reason wins: tool_calls is replaced by content_filter, which, with text
        // already received, counts as an ordinary end of turn.
        QTest::newRow("other finish reasons end the turn") << textChunk("Partial") + finishChunk("tool_calls")
                + finishChunk("content_filter") + doneLine << QStringList {"text: Partial", "done: end_turn 0/0"};
        // The same reason with neither text nor a call before it is an error, so the user isn't
        // left with an unexplained empty reply. The message quotes the raw reason.
        QTest::newRow("filtered before any answer")
            << finishChunk("content_filter") + usageChunk(5, 0) + doneLine
            << QStringList {"error: Streaming error: OpenAI ended the reply without an answer (content_filter)."};
        // Both the late text and the late error record are ignored, so a finished reply can't turn
        // into a failed one.
        QTest::newRow("nothing is read after [DONE]") << textChunk("kept") + finishChunk("stop") + doneLine
                + textChunk("ignored") + "data: {\"error\":{\"message\":\"x\"}}\n"
                                                      << QStringList {"text: kept", "done: end_turn 0/0"};
        QTest::newRow("[DONE] without a finish reason completes the reply")
            << textChunk("a") + doneLine << QStringList {"text: a", "done: end_turn 0/0"};
        // mid(6) cuts off "data: ", leaving a line with no blank after the colon, and its text
        // never appears. The chunks with incomplete usage, without a delta or without choices add
        // nothing either: neither "half usage" nor the counts 3/4 reach the result, only the plain
        // end.
        QTest::newRow("lines of other forms and unreadable chunks")
            << QByteArray("data:" + textChunk("no blank").mid(6)) + ": comment\nevent: message\n" + "data: [DONE] \n"
                + "data: not json\n"
                + data(R"({"choices":[{"delta":{"content":"half usage"}}],"usage":{"prompt_tokens":3}})")
                + data(R"({"choices":[{"index":0}],"usage":{"prompt_tokens":3,"completion_tokens":4}})")
                + data(R"({"usage":{"prompt_tokens":3,"completion_tokens":4}})")
                + data(R"({"choices":[],"usage":null})") + finishChunk("stop")
            << QStringList {"done: end_turn 0/0"};
        // Calls are held back until the reply completes, so an error before that discards call_r,
        // and the finish chunk behind it has no effect.
        QTest::newRow("an error record ends the reply, gathered calls are lost")
            << readCall + data(R"({"error":{"message":"Upstream overloaded"}})") + finishChunk("tool_calls")
            << QStringList {"error: Streaming error: Upstream overloaded"};
        // Text is passed on as it arrives and therefore survives, while the unfinished call is
        // dropped.
        QTest::newRow("no finish reason and no [DONE]")
            << textChunk("partial") + readCall << QStringList {"text: partial", lostConnection};
        QTest::newRow("empty body") << QByteArray() << QStringList {lostConnection};
    }

    void readerRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QCOMPARE(decodeDirectly({body}), expected);
    }

    // The expected text is the API name and status followed by the message taken from the body, or
    // by the body itself when no such message is found.
    void refusedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("401 over several lines")
            << 401 << fixture("error_401.json")
            << "OpenAI API error (401): Incorrect API key provided: sk-abc. You can find your API key at "
               "https://platform.openai.com/account/api-keys.";
        QTest::newRow("429")
            << 429 << fixture("error_429.json")
            << "OpenAI API error (429): Rate limit reached for gpt-4.1 in organization org-x on "
               "tokens per min (TPM): Limit 30000, Used 29000, Requested 2000. Please try again in 2s.";
        // The error object needs only its message; a missing type must not push the reader into
        // showing the raw JSON.
        QTest::newRow("400 without a type") << 400 << fixture("error_400_without_type.json")
                                            << "OpenAI API error (400): Invalid value: messages[1].content";
        QTest::newRow("422 of another shape")
            << 422 << fixture("error_422_other_shape.json")
            << "OpenAI API error (422): " + QString::fromUtf8(fixture("error_422_other_shape.json"));
        QTest::newRow("502 HTML page")
            << 502 << fixture("error_502.html")
            << "OpenAI API error (502): <html>\n<head><title>502 Bad Gateway</title></head>\n<body>\n<center><h1>502 "
               "Bad Gateway</h1></center>\n</body>\n</html>";
        // A status that HTTP counts as success is refused as well, with its body as the message.
        QTest::newRow("201 is refused too") << 201 << QByteArray("{}") << "OpenAI API error (201): {}";
    }

    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        TestEnvironment env;
        LoopbackHttpServer server;
        // The body arrives 16 bytes at a time, so the message comes out right only if the whole
        // body is gathered before it is parsed. The content type says JSON even for the HTML row,
        // so the body itself has to decide.
        server.respondAlways(Response::inPieces(status, "application/json", LoopbackHttpServer::cutEvery(body, 16)));
        OpenAIProvider provider = providerFor(server);
        QCOMPARE(collectAll(askHello(provider)).summary(), QStringList {"error: " + error});
        const QStringList errors = loggedErrors();
        // A refused request must be logged once, not once per layer it passes through.
        QCOMPARE(errors.size(), 1);
        // The log writes the lines of a refused body on its one line, their breaks escaped.
        QVERIFY(errors.first().contains("[ERROR] [OpenAI] Stream failed: " + LogEscaping::escaped(error) + "  ("));
    }

    // A proxy's plain-text error page holding a worker's environment and credential files: the
    // log gets its lines as lines, and none of its secrets.
    void plainTextErrorBodyLeavesItsSecretsOutOfTheLog()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // The secrets come in several shapes: NAME=value lines, a colon-separated line, an INI
        // entry with blanks around its equals sign, and a bare line that has no name beside it.
        // Harmless lines stand between them to show that the body isn't simply cut out whole.
        const QByteArray body = "upstream worker failed; its environment:\r\n"
                                "AWS_ACCESS_KEY_ID=AKPVQ2G3PO6I0I7P2K4V\r\n"
                                "AWS_SECRET_ACCESS_KEY=wJzxyQAywICNO/U9FHUOY/kMbKbrSXvNTQZBBNUHM\r\n"
                                "AWS_DEFAULT_REGION=eu-west-1\r\n"
                                "DB_PASSWORD=Env-Dump-Pw-77\r\n"
                                "db.internal:5432:orders:app:Pgpass-Line-Pw9\r\n"
                                "[backup]\r\ntype = s3\r\nsecret_access_key = Rcl0ne-S3cret-Value\r\n"
                                "Private-Lines: 1\r\nAAAAIBm4Qx7Lp2Zt9VvRr8Ww1Yy4Uu6Ii0Oo3Kk\r\n";
        server.respondAlways(Response::inPieces(500, "text/plain", LoopbackHttpServer::cutEvery(body, 16)));
        OpenAIProvider provider = providerFor(server);
        const QString shown = collectAll(askHello(provider)).errorText();
        // Flushing first makes sure that everything logged so far is in the file; otherwise the
        // checks for absent secrets could pass on an incomplete log.
        DiagnosticLogger::flush();
        QFile file(DiagnosticLogger::logFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        // Several values are searched for by their first part only, so a secret that was merely
        // shortened would be caught too.
        for (const char *secret : {"AKPVQ2G3PO6I0I7P2K4V", "wJalrXUtnFEMI", "Env-Dump-Pw-77", "Pgpass-Line-Pw9",
                 "Rcl0ne-S3cret-Value", "AAAAIBm4Qx7Lp2Zt9Vv"})
            QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
        // In these raw strings \n is a backslash and the letter n, the escaped form in which the
        // log keeps a body on one line. The body's \r\n pairs must appear there as a single \n.
        for (const char *line :
            {R"(\nAWS_DEFAULT_REGION=eu-west-1\n)", R"(\n[backup]\ntype = s3\n)", R"(\nPrivate-Lines: 1\n)"})
            QVERIFY2(log.contains(QLatin1String(line)), qPrintable(log));
        // The text shown to the user has real line breaks instead of escaped ones.
        QVERIFY2(shown.contains(QStringLiteral("\nAWS_DEFAULT_REGION=eu-west-1\n")), qPrintable(shown));
    }

    // The key is checked before any connection is made, so the server needs no reply set and must
    // see no request. The failure still arrives through the stream and the log like any other.
    void missingKey()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        OpenAIProvider provider(QStringLiteral("groq"), QStringLiteral("Groq"), QString(), QUrl(server.baseUrl()));
        const QString text = QStringLiteral("No OpenAI API key configured. Add one in Settings > Model.");
        QCOMPARE(collectAll(askHello(provider)).summary(), QStringList {"error: " + text});
        QVERIFY(server.requests().isEmpty());
        const QStringList errors = loggedErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains("[ERROR] [OpenAI] Stream failed: " + text + "  ("));
    }

    // A server that goes away in the middle of the body: whether Qt reports it or only the
    // missing finish reason shows it, the turn fails as a lost connection.
    void connectionDroppedMidBody()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // Only the first three events are sent, so no finish reason can have been read when the
        // connection goes.
        Response response = Response::eventStream(RecordedStream::eventsOf(fixture("text_only.sse"), "\n").mid(0, 3));
        // The reply has to stay unfinished, so that dropConnections() below is what ends it.
        response.stall = true;
        server.respondAlways(response);
        OpenAIProvider provider = providerFor(server);
        ModelResponseStream stream = askHello(provider);
        // Two of the three events produce an item. Waiting for both before the drop fixes the
        // number of texts; dropping earlier would make the count below depend on timing.
        QVERIFY(waitUntil([&] { return stream.pending() == 2; }));
        server.dropConnections();
        // The two waiting items must still be delivered ahead of the error, so a dropped
        // connection doesn't cost the user text that had arrived.
        const CollectedStream result = collectAll(stream);
        QCOMPARE(result.texts().size(), 2);
        QVERIFY(!result.done());
        QVERIFY2(result.errorText().contains(QStringLiteral("The network connection was lost")),
            qPrintable(result.errorText()));
    }
};

// Runs the tests under a QCoreApplication, which gives the network code its event loop without
// needing a display. The moc file has to be included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOpenAIProvider)
#include "tst_OpenAIProvider.moc"
