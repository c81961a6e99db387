/*
 * Tests the Gemini provider from three sides: conversations turned into request JSON, complete
 * exchanges with a loopback HTTP server, and the stream reader fed with bytes directly. Whatever
 * the source, a reply is reduced to summary lines, the last of which tells how the stream ended,
 * and those lines are compared. Hand-made replies are built from the inside out: parts go into
 * candidate(), its result into chunk(), and line() turns that into one event of the stream. The
 * recorded replies serve both the HTTP replay and the decoder-only replay, so the two paths are
 * held to the same lines.
 */
#include "core/LogEscaping.h"
#include "providers/GeminiProvider.h"
#include "providers/GeminiStreamReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/ProviderFixtures.h"
#include "support/RecordedStream.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;
using Response = LoopbackHttpServer::Response;

namespace {

QByteArray fixture(const QString &name)
{
    return RecordedStream::fixture(QStringLiteral("gemini"), name);
}

// Tool-use ids end in a fresh UUID; the summaries name it <UUID>.
QStringList summaryOf(const CollectedStream &stream)
{
    // The underscore in front and the space behind tie the match to the end of an id, and both are
    // put back, so "call_now_" plus a UUID reads "call_now_<UUID> now {}". Only upper-case hex
    // digits match, and ids given by the service, such as k7c2m9qa, pass through unchanged.
    static const QRegularExpression uuid(
        QStringLiteral("_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12} "));
    QStringList lines = stream.summary();
    for (QString &line : lines)
        line.replace(uuid, QStringLiteral("_<UUID> "));
    return lines;
}

// A new reader for each call, so that half a line or a token count left from one body cannot leak
// into the next. Taking pieces and returning lines also gives it the shape firstDifferingCut()
// calls.
QStringList decodeDirectly(const QList<QByteArray> &pieces)
{
    GeminiStreamReader reader;
    return summaryOf(RecordedStream::decode(reader, pieces));
}

// The second CR LF is the blank line that ends an event. The prefix is six bytes long, and one row
// of readerRules_data() cuts it off by that length.
QByteArray line(const QJsonObject &chunk)
{
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\r\n\r\n";
}

QJsonObject textPart(const QString &text)
{
    return {{"text", text}};
}

// Undefined is the default so that "no args member" and "an empty args object" can both be
// written: callPart("now") has only a name, while passing QJsonObject {} adds "args":{}.
QJsonObject callPart(const QString &name, const QJsonValue &args = QJsonValue::Undefined)
{
    QJsonObject call {{"name", name}};
    if (!args.isUndefined())
        call.insert("args", args);
    return {{"functionCall", call}};
}

// Without a finish reason the member is left out, as in a chunk from the middle of a reply. With
// one, the candidate closes the reply.
QJsonObject candidate(const QJsonArray &parts, const QString &finishReason = {})
{
    QJsonObject json {{"content", QJsonObject {{"parts", parts}, {"role", "model"}}}, {"index", 0}};
    if (!finishReason.isEmpty())
        json.insert("finishReason", finishReason);
    return json;
}

// Inside this function the parameters hide the helpers candidate() and usage(), so both have to be
// built by the caller. An empty usage adds no "usageMetadata", which lets a row leave earlier
// counts standing.
QByteArray chunk(const QJsonObject &candidate, const QJsonObject &usage = {})
{
    QJsonObject json {{"candidates", QJsonArray {candidate}}};
    if (!usage.isEmpty())
        json.insert("usageMetadata", usage);
    return line(json);
}

QJsonObject usage(int prompt, int candidates)
{
    return {
        {"promptTokenCount", prompt}, {"candidatesTokenCount", candidates}, {"totalTokenCount", prompt + candidates}};
}

// The base URL is read once, at construction, so the server has to exist first. Passing an empty
// key sets up the case of missingKey().
GeminiProvider providerFor(const LoopbackHttpServer &server, const QString &key = QStringLiteral("AIza-test"))
{
    return GeminiProvider(QStringLiteral("gemini"), QStringLiteral("Google Gemini"), key, QUrl(server.baseUrl()), 10s);
}

// What is asked does not matter to the callers, since the server gives the prepared answer to any
// request. The model name only ends up in the request path.
ModelResponseStream askHello(GeminiProvider &provider)
{
    const QUuid session = QUuid::createUuid();
    return provider.stream({Message::text(session, MessageRole::User, QStringLiteral("Hello"))}, std::nullopt, {},
        QStringLiteral("gemini-2.5-flash"), 1024);
}

// In a closing line such as "done: end_turn 8/15" the numbers are the prompt tokens and the output
// tokens. The rows are used by two slots, so a changed expectation affects both.
void addFixtureRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("text only") << "text_only.sse"
                               << QStringList {"text: Hello",
                                      QStringLiteral("text: ! Grüße — \"quoted\"\nnew line 🙂 café"),
                                      "text:  Done.", "done: end_turn 8/15"};
    // Expected arguments list their keys in alphabetical order, as QJsonObject keeps them, and a
    // call without arguments reads {}. The word "signed" and a signature follow only where the
    // service attached one.
    QTest::newRow("whole function calls without ids")
        << "function_calls.sse"
        << QStringList {"text: Let me look.",
               R"(tool_use: call_file_read_<UUID> file_read {"limit":20,"path":"/home/user/notes.md"} signed CiQB0e2Kb1)",
               R"(tool_use: call_file_read_<UUID> file_read {"path":"/tmp/b.txt"})", "tool_use: call_now_<UUID> now {}",
               "done: tool_use 310/52"};
    // The service says STOP here although a call was made. The reader has to remember the call
    // from the earlier chunk to report tool_use and not end_turn.
    QTest::newRow("a call, then STOP in a later chunk")
        << "function_call_then_stop.sse"
        << QStringList {
               R"(tool_use: call_web_search_<UUID> web_search {"count":5,"fresh":true,"query":"Kestrune release","ratio":2.5,"tags":["a",null]})",
               "done: tool_use 120/11"};
    QTest::newRow("closing chunk without parts")
        << "final_chunk_without_parts.sse"
        << QStringList {"text: The capital of France", "text:  is Paris.", "done: end_turn 9/8"};
    QTest::newRow("thoughts are not the answer")
        << "thoughts.sse" << QStringList {"text: Hello", "text:  there!", "done: end_turn 6/61"};
    // Ids sent by the service are kept as they are, and the signature stays with the first call
    // and is not spread to the second.
    QTest::newRow("parallel calls with ids, the first one signed")
        << "signed_calls.sse"
        << QStringList {
               R"(tool_use: k7c2m9qa file_read {"path":"/home/user/a.md"} signed EpYDCpMDAdHtim9+/q2Xc3Rw1T0lA==)",
               R"(tool_use: p4x8n1ze file_read {"path":"/home/user/b.md"})", "done: tool_use 212/67"};
    QTest::newRow("output limit") << "max_tokens.sse"
                                  << QStringList {"text: A long", "text:  answer", "done: max_tokens 5/3"};
    QTest::newRow("blocked prompt") << "blocked_prompt.sse"
                                    << QStringList {
                                           "error: Streaming error: Gemini blocked the prompt (PROHIBITED_CONTENT)."};
    // Text that arrived before the break is still delivered, and then the stream fails instead of
    // passing for a finished reply.
    QTest::newRow("cut off before its end") << "truncated.sse" << QStringList {"text: Half an ans", lostConnection};
}

// Recorded with CR LF, as the service sends; also read with LF and CR alone.
const QList<QByteArray> lineEnds = {"\r\n", "\n", "\r"};

} // namespace

class TestGeminiProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buildsContents()
    {
        const QUuid s = QUuid::createUuid();
        // Images are left out of the contents. A message holding nothing else disappears
        // completely, so no entry with an empty "parts" array is sent.
        const ImageBlock image {QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), std::nullopt};
        const ToolUseBlock read {QStringLiteral("call_1"), QStringLiteral("file_read"),
            QStringLiteral(R"({"path":"/a","limit":20,"deep":{"ratio":2.5,"on":true}})")};
        // Valid JSON, but an array and not an object. The call is still sent, without "args", so
        // its result keeps something to refer to.
        const ToolUseBlock listing {QStringLiteral("call_2"), QStringLiteral("listing"), QStringLiteral("[1, 2]")};
        // Uses the id call_2 a second time under another name. The result that follows must take
        // its name from this later call, list_files and not listing.
        const ToolUseBlock renamed {QStringLiteral("call_2"), QStringLiteral("list_files"), QStringLiteral("{}")};
        // What may go with which role: a user message keeps only its text that is not empty, so
        // its call, its result and its image are dropped, and a tool message keeps only its
        // results. Neighbouring messages of one role are not merged. The result for call_9 has no
        // call anywhere in the list.
        const QList<Message> messages = {
            Message::text(s, MessageRole::System, QStringLiteral("stored system text is not sent")),
            Message::make(s, MessageRole::User,
                {TextBlock {QStringLiteral("Hi")}, TextBlock {QString()}, image, read,
                    ToolResultBlock {QStringLiteral("call_1"), QStringLiteral("r"), false}}),
            Message::make(s, MessageRole::User, {image}),
            Message::make(s, MessageRole::Assistant, {TextBlock {QStringLiteral("Sure")}, read, listing, image}),
            Message::make(s, MessageRole::Assistant, {renamed}),
            Message::make(s, MessageRole::Tool,
                {ToolResultBlock {QStringLiteral("call_1"), QStringLiteral("contents"), false},
                    ToolResultBlock {QStringLiteral("call_2"), QStringLiteral("two"), true},
                    ToolResultBlock {QStringLiteral("call_9"), QStringLiteral("orphan"), false},
                    TextBlock {QStringLiteral("dropped")}}),
            Message::make(s, MessageRole::User, {TextBlock {QStringLiteral("again")}}),
        };
        QJsonArray converted;
        for (const GeminiContent &content : GeminiProvider::buildContents(messages))
            converted.append(content.toJson());
        // Tool results travel under the role "user". The one without a call is named after its id
        // and sends no "id" member. The failed result is written under "output" just like the
        // successful ones, so the error flag does not show in the request.
        const QJsonArray expected = QJsonDocument::fromJson(R"([
            {"role":"user","parts":[{"text":"Hi"}]},
            {"role":"model","parts":[{"text":"Sure"},
                {"functionCall":{"id":"call_1","name":"file_read",
                    "args":{"path":"/a","limit":20,"deep":{"ratio":2.5,"on":true}}}},
                {"functionCall":{"id":"call_2","name":"listing"}}]},
            {"role":"model","parts":[{"functionCall":{"id":"call_2","name":"list_files","args":{}}}]},
            {"role":"user","parts":[
                {"functionResponse":{"id":"call_1","name":"file_read","response":{"output":"contents"}}},
                {"functionResponse":{"id":"call_2","name":"list_files","response":{"output":"two"}}},
                {"functionResponse":{"name":"call_9","response":{"output":"orphan"}}}]},
            {"role":"user","parts":[{"text":"again"}]}
        ])")
                                        .array();
        QCOMPARE(converted, expected);
        // Whole numbers stay integers on the way through.
        const QByteArray body = GeminiProvider::makeRequest(messages, std::nullopt, {}, 10).encode();
        // Looks at the raw text because parsed JSON treats 20 and 20.0 as equal. The comma belongs
        // to the check: it rules out "20.0", and it is there because "path" follows "limit" in key
        // order.
        QVERIFY2(body.contains(R"("limit":20,)") && body.contains(R"("ratio":2.5)"), body.constData());
    }

    void sendsTheRequest()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::eventStream({fixture("text_only.sse")}));
        GeminiProvider provider = providerFor(server);
        QCOMPARE(provider.id(), QStringLiteral("gemini"));
        QCOMPARE(provider.displayName(), QStringLiteral("Google Gemini"));

        // The schema is loaded with things that must not be sent. Its type is written as "object"
        // whatever is set here, and "$schema" and "additionalProperties" are removed.
        ToolDefinition read {QStringLiteral("file_read"), QStringLiteral("Read files"), {}};
        read.inputSchema.type = QStringLiteral("ignored");
        read.inputSchema.extra
            = QJsonObject {{"$schema", "http://json-schema.org/draft-07/schema#"}, {"additionalProperties", false}};
        read.inputSchema.properties.insert(QStringLiteral("path"),
            ToolPropertySchema {QStringLiteral("string"), QStringLiteral("File path"), std::nullopt, {}});
        // The filter reaches into nested schemas: "const" goes from the items, while "type" beside
        // it and "maxItems" one level up stay.
        read.inputSchema.properties.insert(QStringLiteral("also"),
            ToolPropertySchema {QStringLiteral("array"), QStringLiteral("More paths"), std::nullopt,
                QJsonObject {{"items", QJsonObject {{"type", "string"}, {"const", "x"}}}, {"maxItems", 4}}});
        read.inputSchema.properties.insert(QStringLiteral("mode"),
            ToolPropertySchema {QStringLiteral("string"), QStringLiteral("How"), QStringList {"read", "peek"}, {}});
        // The same again for an object within an object: "additionalProperties" is removed, but
        // "deep", a property name inside "properties", and its "title" are kept.
        read.inputSchema.properties.insert(QStringLiteral("options"),
            ToolPropertySchema {QStringLiteral("object"), QStringLiteral("Extras"), std::nullopt,
                QJsonObject {
                    {"properties", QJsonObject {{"deep", QJsonObject {{"type", "boolean"}, {"title", "Deep"}}}}},
                    {"additionalProperties", false}}});
        read.inputSchema.required = {QStringLiteral("path")};
        ToolDefinition grep {QStringLiteral("grep"), QStringLiteral("Search"), {}};
        // An empty description is still written for a property. As this tool requires nothing, its
        // "required" list is left out and not sent empty.
        grep.inputSchema.properties.insert(
            QStringLiteral("pattern"), ToolPropertySchema {QStringLiteral("string"), QString(), std::nullopt, {}});
        // With no properties at all, the declaration has no "parameters" member.
        const ToolDefinition plain {QStringLiteral("now"), QStringLiteral("The time"), {}};

        const QList<Message> messages
            = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Hello"))};
        // Reads the stream to its end, so the request has been recorded by the time
        // server.requests() is looked at.
        const CollectedStream result = collectAll(provider.stream(
            messages, QStringLiteral("Be brief"), {read, grep, plain}, QStringLiteral("gemini-2.5-flash"), 2048));
        QCOMPARE(summaryOf(result).last(), QStringLiteral("done: end_turn 8/15"));

        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        // Compared in full, which also shows that the key is not part of the URL. It travels in
        // its own header, and no Authorization header is sent beside it.
        QCOMPARE(request.target, QByteArray("/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse"));
        QCOMPARE(request.header("x-goog-api-key"), QByteArray("AIza-test"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QVERIFY(request.header("authorization").isEmpty());
        const QJsonObject expected = QJsonDocument::fromJson(R"({
            "contents":[{"role":"user","parts":[{"text":"Hello"}]}],
            "systemInstruction":{"parts":[{"text":"Be brief"}]},
            "generationConfig":{"maxOutputTokens":2048},
            "tools":[{"functionDeclarations":[
                {"name":"file_read","description":"Read files","parameters":{"type":"object",
                    "properties":{
                        "path":{"type":"string","description":"File path"},
                        "also":{"type":"array","description":"More paths","items":{"type":"string"},"maxItems":4},
                        "mode":{"type":"string","description":"How","enum":["read","peek"]},
                        "options":{"type":"object","description":"Extras",
                            "properties":{"deep":{"type":"boolean","title":"Deep"}}}},
                    "required":["path"]}},
                {"name":"grep","description":"Search","parameters":{"type":"object",
                    "properties":{"pattern":{"type":"string","description":""}}}},
                {"name":"now","description":"The time"}]}]
        })")
                                         .object();
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
    }

    void requestWithoutToolsOrSystemPrompt()
    {
        // Built without an address, to check the default endpoint. Nothing is sent, so the key can
        // be anything.
        GeminiProvider provider(QStringLiteral("gemini"), QStringLiteral("Google Gemini"), QStringLiteral("k"));
        QCOMPARE(provider.endpoint(), QUrl(QStringLiteral("https://generativelanguage.googleapis.com")));
        // An empty system prompt is treated like none: both leave "systemInstruction" out, and so
        // are tools when there are none. "contents" stays, as an empty array.
        for (const std::optional<QString> &system : {std::optional<QString>(), std::optional<QString>(QString())}) {
            const QJsonObject body = GeminiProvider::makeRequest({}, system, {}, 300).toJson();
            const QJsonObject expected {
                {"contents", QJsonArray {}}, {"generationConfig", QJsonObject {{"maxOutputTokens", 300}}}};
            QCOMPARE(body, expected);
        }
        // A slash in a model name must become %2F, or it would split the path into another
        // segment, and the space becomes %20. The colon before streamGenerateContent is not
        // escaped. FullyEncoded is asked for because the default form of toString() shows some
        // escapes decoded.
        const ProviderRequest prepared = provider.prepareRequest({}, std::nullopt, {}, QStringLiteral("a/b c"), 10);
        QCOMPARE(prepared.request.url().toString(QUrl::FullyEncoded),
            QStringLiteral(
                "https://generativelanguage.googleapis.com/v1beta/models/a%2Fb%20c:streamGenerateContent?alt=sse"));
    }

    void replaysRecordedStreams_data() { addFixtureRows(); }

    // Through the real HTTP client: the body in its events, and cut at a sample of points.
    void replaysRecordedStreams()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TestEnvironment env;
        LoopbackHttpServer server;
        // One provider serves all replays of a row, so anything left over from one stream would
        // show up in the lines of the next.
        GeminiProvider provider = providerFor(server);
        for (const QByteArray &lineEnd : lineEnds) {
            const QByteArray body = RecordedStream::withLineEnds(fixture(name), lineEnd);
            for (const QList<QByteArray> &pieces : RecordedStream::eventStreamReplays(body, lineEnd)) {
                // Set again before each question, so that each request gets the current way of
                // cutting the body.
                server.respondAlways(Response::inPieces(200, "text/event-stream", pieces, 1));
                QCOMPARE(summaryOf(collectAll(askHello(provider))), expected);
            }
        }
        // Each replay makes one request, so the server's own count tells how many failures must
        // have been logged when the row ends in an error. Other rows must log none. It has to be
        // read after the loops, when all replays are done.
        const qsizetype failures = expected.last().startsWith(QLatin1String("error: ")) ? server.requests().size() : 0;
        QCOMPARE(streamFailures(QStringLiteral("Gemini")).size(), failures);
    }

    void everyCutGivesTheSameResult_data() { addFixtureRows(); }

    // The decoder alone, with the body split at every byte boundary and read byte by byte.
    void everyCutGivesTheSameResult()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        for (const QByteArray &lineEnd : lineEnds) {
            const QByteArray body = RecordedStream::withLineEnds(fixture(name), lineEnd);
            // The helper gives the position of the first split whose result differs, or nothing.
            // The line end is printed in hex because CR and LF would not be readable in the
            // message: CR LF shows as 0d0a.
            if (const auto at = RecordedStream::firstDifferingCut(body, decodeDirectly, expected))
                QFAIL(qPrintable(
                    QStringLiteral("differs when cut at %1 with line end %2").arg(*at).arg(lineEnd.toHex())));
            // Pieces of one byte also separate CR from LF and break up the multi-byte characters
            // of text_only.sse, so the reader has to put both together again across several reads.
            QCOMPARE(decodeDirectly(LoopbackHttpServer::cutEvery(body, 1)), expected);
        }
    }

    void toolUseIds()
    {
        // Reads the tool uses themselves because summaryOf() hides the made-up part of an id.
        GeminiStreamReader reader;
        const CollectedStream result = RecordedStream::decode(reader, {fixture("function_calls.sse")});
        const QList<ToolUseBlock> uses = result.toolUses();
        // Guards the indexing below. The third call is to another function, so only the first two
        // are held to the file_read pattern.
        QCOMPARE(uses.size(), 3);
        const QRegularExpression form(
            QStringLiteral("^call_file_read_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(form.match(uses[0].id).hasMatch(), qPrintable(uses[0].id));
        QVERIFY2(form.match(uses[1].id).hasMatch(), qPrintable(uses[1].id));
        // Two calls to the same function in one reply need different ids, since a tool result
        // refers to its call by id alone.
        QVERIFY(uses[0].id != uses[1].id);
    }

    // A signed call, its result and a follow-up: every later request gives each call back its
    // id and its signature, unchanged and on its own part, and each response the id of its call.
    void sendsCallIdsAndSignaturesBack()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        GeminiProvider provider = providerFor(server);
        const QUuid s = QUuid::createUuid();
        const QString model = QStringLiteral("gemini-3-pro-preview");
        QList<Message> conversation {Message::text(s, MessageRole::User, QStringLiteral("Compare my notes"))};

        // The first answer supplies the calls with their ids and the signature. The remaining two
        // requests get a plain text answer, as only what they send is examined.
        server.respondAlways(Response::eventStream({fixture("signed_calls.sse")}));
        const QList<ToolUseBlock> calls
            = collectAll(provider.stream(conversation, std::nullopt, {}, model, 512)).toolUses();
        // Must hold before calls[0] and calls[1] are used for the results below.
        QCOMPARE(calls.size(), 2);
        // A call that came without an id keeps the one made up for it here, and sends none.
        const ToolUseBlock unnamed {
            GeminiStreamReader::makeToolUseId(QStringLiteral("now")), QStringLiteral("now"), QStringLiteral("{}")};
        // The order of blocks here becomes the order of parts in the request, with the signed call
        // directly after the text.
        QList<ContentBlock> turn {TextBlock {QStringLiteral("Reading both.")}};
        for (const ToolUseBlock &call : calls)
            turn.append(call);
        turn.append(unnamed);
        conversation.append(Message::make(s, MessageRole::Assistant, turn));
        // Results refer to calls by id, and the made-up id does that job too. Within the
        // conversation it finds the name "now", although it is left out when the request is
        // written.
        conversation.append(Message::make(s, MessageRole::Tool,
            {ToolResultBlock {calls[0].id, QStringLiteral("alpha"), false},
                ToolResultBlock {calls[1].id, QStringLiteral("beta"), false},
                ToolResultBlock {unnamed.id, QStringLiteral("noon"), false}}));

        server.respondAlways(Response::eventStream({fixture("text_only.sse")}));
        QVERIFY(collectAll(provider.stream(conversation, std::nullopt, {}, model, 512)).done());
        conversation.append(Message::text(s, MessageRole::Assistant, QStringLiteral("Both mention Paris.")));
        conversation.append(Message::text(s, MessageRole::User, QStringLiteral("And the dates?")));
        QVERIFY(collectAll(provider.stream(conversation, std::nullopt, {}, model, 512)).done());

        QCOMPARE(server.requests().size(), 3);
        // The signature stands beside "functionCall", not inside it, and only on the call it
        // arrived with. The call named "now" has no "id", and neither has its response.
        const QJsonArray history = QJsonDocument::fromJson(QByteArray(R"([
            {"role":"user","parts":[{"text":"Compare my notes"}]},
            {"role":"model","parts":[{"text":"Reading both."},
                {"functionCall":{"id":"k7c2m9qa","name":"file_read","args":{"path":"/home/user/a.md"}},
                    "thoughtSignature":"EpYDCpMDAdHtim9+/q2Xc3Rw1T0lA=="},
                {"functionCall":{"id":"p4x8n1ze","name":"file_read","args":{"path":"/home/user/b.md"}}},
                {"functionCall":{"name":"now","args":{}}}]},
            {"role":"user","parts":[
                {"functionResponse":{"id":"k7c2m9qa","name":"file_read","response":{"output":"alpha"}}},
                {"functionResponse":{"id":"p4x8n1ze","name":"file_read","response":{"output":"beta"}}},
                {"functionResponse":{"name":"now","response":{"output":"noon"}}}]}
        ])"))
                                       .array();
        const QJsonArray second
            = QJsonDocument::fromJson(server.requests().at(1).body).object().value("contents").toArray();
        QCOMPARE(second, history);
        const QJsonArray third
            = QJsonDocument::fromJson(server.requests().at(2).body).object().value("contents").toArray();
        // Three entries of history and the two messages added since.
        QCOMPARE(third.size(), 5);
        // The earlier entries must be sent again exactly as before, signature included, however
        // far the conversation has grown.
        for (int i = 0; i < history.size(); ++i)
            QCOMPARE(third.at(i), history.at(i));
    }

    void readerRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        // A closing chunk for rows that test something else: its empty text adds no line, and STOP
        // ends the reply.
        const QByteArray stop = chunk(candidate({textPart("")}, "STOP"));
        QTest::newRow("a call and STOP in one candidate")
            << chunk(candidate({textPart("Sure."), callPart("now")}, "STOP"))
            << QStringList {"text: Sure.", "tool_use: call_now_<UUID> now {}", "done: tool_use 0/0"};
        // The text comes first in the expected lines although the call arrived before it. Running
        // into the limit also outweighs the call: the reason is max_tokens and not tool_use.
        QTest::newRow("a call, then MAX_TOKENS in a later chunk")
            << chunk(candidate({callPart("now")})) + chunk(candidate({textPart("and")}, "MAX_TOKENS"))
            << QStringList {"text: and", "tool_use: call_now_<UUID> now {}", "done: max_tokens 0/0"};
        // A reason with no meaning of its own here counts as a normal end, provided some answer
        // came before it.
        QTest::newRow("other finish reasons end the turn")
            << chunk(candidate({textPart("Partial")}, "SAFETY")) << QStringList {"text: Partial", "done: end_turn 0/0"};
        // A thought is not an answer, so this reply has none. With a reason other than STOP that
        // is an error naming the reason, where the row above ends normally thanks to its text.
        QTest::newRow("stopped before any answer")
            << chunk(candidate({QJsonObject {{"text", "plan"}, {"thought", true}}}))
                + line(QJsonObject {{"candidates", QJsonArray {QJsonObject {{"finishReason", "SAFETY"}}}}})
            << QStringList {"error: Streaming error: Gemini ended the reply without an answer (SAFETY)."};
        QTest::newRow("a malformed call and nothing else")
            << line(QJsonObject {{"candidates",
                   QJsonArray {QJsonObject {
                       {"content", QJsonObject {{"role", "model"}}}, {"finishReason", "MALFORMED_FUNCTION_CALL"}}}}})
            << QStringList {
                   "error: Streaming error: Gemini ended the reply without an answer (MALFORMED_FUNCTION_CALL)."};
        // The counterpart of the two rows above: STOP without any text gives an empty reply and
        // not an error.
        QTest::newRow("an empty reply that stopped normally is still a reply")
            << chunk(candidate({textPart("")}, "STOP")) << QStringList {"done: end_turn 0/0"};
        // Output is thinking plus answer: 20 from the first chunk and 2 from the second make 22.
        // The prompt count of 4 is not repeated in the second chunk and so stands.
        QTest::newRow("thinking counts as output, each count kept until replaced")
            << chunk(candidate({textPart("a")}), QJsonObject {{"promptTokenCount", 4}, {"thoughtsTokenCount", 20}})
                + chunk(candidate({textPart("b")}, "STOP"), QJsonObject {{"candidatesTokenCount", 2}})
            << QStringList {"text: a", "text: b", "done: end_turn 4/22"};
        // Each count is replaced separately: output goes from 1 to 7, the prompt from 10 to 11.
        // The last of these comes in a chunk with no candidates, which must be read for its usage
        // all the same.
        QTest::newRow("usage: the last counts seen, not their sum") << chunk(candidate({textPart("a")}), usage(10, 1))
                + chunk(candidate({textPart("b")}), QJsonObject {{"candidatesTokenCount", 7}})
                + line(QJsonObject {{"usageMetadata", QJsonObject {{"promptTokenCount", 11}}}})
                + stop << QStringList {"text: a", "text: b", "done: end_turn 11/7"};
        // Numbers, strings and arrays keep their types, and the keys come out sorted. An empty
        // args object gives the same {} as a missing one.
        QTest::newRow("arguments of every kind, and an empty object")
            << chunk(candidate(
                   {callPart("f", QJsonObject {{"n", 3}, {"x", 0.5}, {"s", "t"}, {"l", QJsonArray {1, "two"}}}),
                       callPart("g", QJsonObject {})},
                   "STOP"))
            << QStringList {R"(tool_use: call_f_<UUID> f {"l":[1,"two"],"n":3,"s":"t","x":0.5})",
                   "tool_use: call_g_<UUID> g {}", "done: tool_use 0/0"};
        // One part that cannot be read costs the chunk everything it carried: the text beside it,
        // the MAX_TOKENS reason and the counts of 99. So the result is end_turn with 1/2, from the
        // second chunk alone.
        QTest::newRow("a chunk with another kind of part is skipped whole")
            << line(QJsonObject {{"candidates",
                                     QJsonArray {candidate(
                                         {textPart("lost"), QJsonObject {{"inlineData", QJsonObject {{"data", "AA"}}}}},
                                         "MAX_TOKENS")}},
                   {"usageMetadata", usage(99, 99)}})
                + chunk(candidate({textPart("kept")}, "STOP"), usage(1, 2))
            << QStringList {"text: kept", "done: end_turn 1/2"};
        // Text that is null or a number gives no output and does not end the stream. Where a part
        // has both text and a call, the text is used and no tool use appears. A function response
        // from the model adds nothing.
        QTest::newRow("parts that do not decode, and ones that do")
            << chunk(candidate({QJsonObject {{"text", QJsonValue::Null}}}))
                + chunk(candidate({QJsonObject {{"text", 5}}}))
                + chunk(candidate({QJsonObject {{"text", "text wins"}, {"functionCall", QJsonObject {{"name", "x"}}}},
                    QJsonObject {{"functionResponse", QJsonObject {{"name", "x"}, {"response", QJsonObject {}}}}}}))
                + stop
            << QStringList {"text: text wins", "done: end_turn 0/0"};
        // The first event has its six-byte prefix replaced by "data:" with no space, and its text
        // is not among the expected lines. The comment, the event line and the data that is not
        // JSON are passed over as well. The final candidate has only a reason, which is enough to
        // finish.
        QTest::newRow("a candidate without content, other line forms")
            << QByteArray("data:" + chunk(candidate({textPart("no blank")})).mid(6)) + ": comment\r\nevent: x\r\n"
                + "data: not json\r\n"
                + line(QJsonObject {{"candidates", QJsonArray {QJsonObject {{"finishReason", "STOP"}}}}})
            << QStringList {"done: end_turn 0/0"};
        // A thought flag set to false is the same as none, so "shown" is text. The signature on an
        // empty text part produces neither a line nor a signed call.
        QTest::newRow("thoughts never reach the answer, a thought signature on text is not a call's") << chunk(
            candidate(
                {QJsonObject {{"text", "plan"}, {"thought", true}}, QJsonObject {{"text", "shown"}, {"thought", false}},
                    QJsonObject {{"text", ""}, {"thoughtSignature", "c2ln"}}},
                "STOP")) << QStringList {"text: shown", "done: end_turn 0/0"};
        // An empty id could not connect a result with its call, so it is handled like a missing
        // one.
        QTest::newRow("a call with an empty id gets one made up")
            << chunk(candidate({QJsonObject {{"functionCall", QJsonObject {{"name", "now"}, {"id", ""}}}}}, "STOP"))
            << QStringList {"tool_use: call_now_<UUID> now {}", "done: tool_use 0/0"};
        // The string "yes" is not taken for true. The chunk is dropped with its finish reason,
        // which is why the turn ends with end_turn and not max_tokens.
        QTest::newRow("a thought flag of the wrong type fails the chunk")
            << chunk(candidate({QJsonObject {{"text", "x"}, {"thought", "yes"}}}, "MAX_TOKENS"))
                + chunk(candidate({textPart("y")}, "STOP"))
            << QStringList {"text: y", "done: end_turn 0/0"};
        // A body that ends without any reply data is a lost connection, not an empty answer.
        QTest::newRow("no data lines") << QByteArray(": ping\r\n\r\n") << QStringList {lostConnection};
        // Text already passed on is not taken back, but the block replaces the "done" line with an
        // error.
        QTest::newRow("a blocked prompt fails even after text")
            << chunk(candidate({textPart("x")}))
                + line(QJsonObject {{"promptFeedback", QJsonObject {{"blockReason", "SAFETY"}}}})
            << QStringList {"text: x", "error: Streaming error: Gemini blocked the prompt (SAFETY)."};
    }

    void readerRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        // Passed as a single piece, since these rows are about what the chunks mean. Splitting is
        // covered by everyCutGivesTheSameResult().
        QCOMPARE(decodeDirectly({body}), expected);
    }

    void refusedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // The sentence after the status is the message found in the JSON error body, not the body
        // itself.
        QTest::newRow("400") << 400 << fixture("error_400.json")
                             << "Gemini API error (400): API key not valid. Please pass a valid API key.";
        QTest::newRow("429") << 429 << fixture("error_429.json")
                             << "Gemini API error (429): You exceeded your current quota, please check your plan and "
                                "billing details.";
        QTest::newRow("503") << 503 << fixture("error_503.json")
                             << "Gemini API error (503): The model is overloaded. Please try again later.";
        // A body that is not JSON is shown as text, with CR LF turned into a single line break and
        // the one at the end removed. The server still labels it as JSON, so the label does not
        // decide.
        QTest::newRow("500 plain text") << 500 << QByteArray("Internal error\r\nencountered.\n")
                                        << "Gemini API error (500): Internal error\nencountered.";
        // An error object without a code is not accepted as one, so the body is shown as it came,
        // even though it has a message.
        QTest::newRow("error without a code") << 400 << QByteArray(R"({"error":{"message":"m"}})")
                                              << R"(Gemini API error (400): {"error":{"message":"m"}})";
    }

    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        TestEnvironment env;
        LoopbackHttpServer server;
        // Sent in pieces of 16 bytes, so the error text is right only if the body is collected to
        // its end before it is read.
        server.respondAlways(Response::inPieces(status, "application/json", LoopbackHttpServer::cutEvery(body, 16)));
        GeminiProvider provider = providerFor(server);
        QCOMPARE(summaryOf(collectAll(askHello(provider))), QStringList {"error: " + error});
        const QStringList errors = loggedErrors();
        // A refused reply is logged once, though its body arrives in many pieces.
        QCOMPARE(errors.size(), 1);
        // The log writes the lines of a refused body on its one line, their breaks escaped.
        QVERIFY(errors.first().contains("[ERROR] [Gemini] Stream failed: " + LogEscaping::escaped(error) + "  ("));
    }

    // A missing key fails through the stream like a refused reply, with one error line and one log
    // entry, but before any request reaches the server.
    void missingKey()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        GeminiProvider provider = providerFor(server, QString());
        const QString text = QStringLiteral("No Gemini API key configured. Add one in Settings > Model.");
        QCOMPARE(summaryOf(collectAll(askHello(provider))), QStringList {"error: " + text});
        QVERIFY(server.requests().isEmpty());
        const QStringList errors = loggedErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains("[ERROR] [Gemini] Stream failed: " + text + "  ("));
    }
};

QTEST_GUILESS_MAIN(TestGeminiProvider)
#include "tst_GeminiProvider.moc"
