/*
 * Tests a chat provider from the request it sends to the events its caller receives. Most tests
 * start a loopback server with a prepared reply, stream a short conversation through the provider
 * and compare the collected events, written as lines of text, with an expected list. The rules for
 * single chunks are checked on the stream reader alone, with bodies put together from small JSON
 * builders and no network. Where a reply fails, the tests also count the failures logged, so a
 * test that ends well must leave none.
 */
#include "agent/AgentRuntime.h"
#include "core/Graphemes.h"
#include "providers/ZunfaProvider.h"
#include "providers/ZunfaStreamReader.h"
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
    return RecordedStream::fixture(QStringLiteral("zunfa"), name);
}

ZunfaProvider providerAt(const QString &baseUrl)
{
    return ZunfaProvider(QStringLiteral("zunfa"), QStringLiteral("Zunfa Local Server"), QUrl(baseUrl), 10s);
}

// The smallest request that gets a reply: one user message, no system prompt and no tools. Tests
// that use it are about the reply, so what is sent doesn't matter to them.
ModelResponseStream askHello(ZunfaProvider &provider)
{
    const QList<Message> hello = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Hello"))};
    return provider.stream(hello, std::nullopt, {}, QStringLiteral("apple-foundationmodel"), 1024);
}

// Puts a fixed placeholder in the tool-use ids, so that expected lists can be plain text such as
// "tool_use: zunfa-<id> grep {}".
QStringList stable(const CollectedStream &stream)
{
    return summaryWithStableIds(stream, QStringLiteral("zunfa"));
}

// The reply's body read without the network, with stable tool-use ids.
QStringList decodeDirectly(const QList<QByteArray> &pieces)
{
    // A new reader for each call, so that usage counts and call fragments from one body can't leak
    // into the next when the same body is decoded again with another cut.
    ZunfaStreamReader reader;
    return stable(RecordedStream::decode(reader, pieces));
}

// Each payload as one server-sent event.
QByteArray events(const QList<QByteArray> &payloads)
{
    // The blank after "data:" matters, because the reader gets nothing from a data line without
    // it. The empty line closes the event.
    QByteArray body;
    for (const QByteArray &payload : payloads)
        body += "data: " + payload + "\n\n";
    return body;
}

// One piece of a tool call. The name and arguments are pasted into JSON strings unescaped, so a
// caller must escape quotes and backslashes itself; the "{}" used below needs none.
QByteArray fragment(int index, const QByteArray &name, const QByteArray &arguments)
{
    return "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + QByteArray::number(index)
        + ",\"function\":{\"name\":\"" + name + "\",\"arguments\":\"" + arguments + "\"}}]}}]}";
}

// A chunk with no text that ends the turn. An empty reason is sent as an empty string, not as
// null, and the two are read differently: the string ends the turn.
QByteArray finished(const QByteArray &reason)
{
    return "{\"choices\":[{\"delta\":{},\"finish_reason\":\"" + reason + "\"}]}";
}

} // namespace

class TestZunfaProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsTheRequest_data()
    {
        // Optional, so that a missing prompt and an empty one can be told apart as input. Both are
        // expected to give the same request.
        QTest::addColumn<std::optional<QString>>("systemPrompt");
        QTest::addColumn<QList<ToolDefinition>>("tools");
        QTest::addColumn<int>("maxTokens");
        QTest::addColumn<QString>("expected");
        QTest::newRow("system prompt, tools with allowed values, the limit capped")
            << std::optional<QString>(QStringLiteral("Be brief")) << sampleTools() << 8192 << "request_full.json";
        QTest::newRow("no system prompt, no tools, a limit under the cap")
            << std::optional<QString>() << QList<ToolDefinition>() << 500 << "request_plain.json";
        QTest::newRow("empty system prompt")
            << std::optional<QString>(QString()) << QList<ToolDefinition>() << 500 << "request_plain.json";
    }

    void sendsTheRequest()
    {
        QFETCH(std::optional<QString>, systemPrompt);
        QFETCH(QList<ToolDefinition>, tools);
        QFETCH(int, maxTokens);
        QFETCH(QString, expected);
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::eventStream({fixture("text_only.sse")}));
        ZunfaProvider provider = providerAt(server.baseUrl());
        QCOMPARE(provider.id(), QStringLiteral("zunfa"));
        QCOMPARE(provider.displayName(), QStringLiteral("Zunfa Local Server"));

        const CollectedStream result = collectAll(provider.stream(
            mixedConversation(), systemPrompt, tools, QStringLiteral("apple-foundationmodel"), maxTokens));
        // The counts are prompt tokens, then completion tokens. Seeing them last shows that the
        // reply was read to its end before the request is examined.
        QCOMPARE(result.summary().last(), QStringLiteral("done: end_turn 31/9"));
        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QVERIFY(request.header("authorization").isEmpty());
        // A line feed inside a JSON string is escaped, so a raw one could come only from indented
        // output.
        QVERIFY(!request.body.contains('\n')); // compact
        // Compared as parsed objects, so key order and spacing don't matter, but the order within
        // arrays, such as the messages, does.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), QJsonDocument::fromJson(fixture(expected)).object());
    }

    void cutsALongSystemPrompt()
    {
        // Each "é" is two code points, one user-perceived character.
        const QString unit = QStringLiteral("e\u0301");
        // One character over the limit, though twice as many code points. A cut that counted code
        // points would keep only about half of the allowed text, and one at an odd place would
        // part a letter from its accent.
        const QString longPrompt = unit.repeated(ZunfaProvider::maxSystemPromptLength + 1);
        const QJsonObject body
            = ZunfaProvider::makeBody({}, longPrompt, {}, QStringLiteral("apple-foundationmodel"), 100);
        const QString sent = body.value("messages").toArray().first().toObject().value("content").toString();
        QCOMPARE(sent, unit.repeated(ZunfaProvider::maxSystemPromptLength));

        // A prompt exactly at the limit must go out whole, which guards the cut against being off
        // by one.
        const QString exact = unit.repeated(ZunfaProvider::maxSystemPromptLength);
        QCOMPARE(ZunfaProvider::makeBody({}, exact, {}, QStringLiteral("m"), 100)
                     .value("messages")
                     .toArray()
                     .first()
                     .toObject()
                     .value("content")
                     .toString(),
            exact);
    }

    void replaysRecordedStreams_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        // The umlauts, the dash and the emoji take several bytes each in UTF-8, so cutting at
        // every byte also splits characters. None may arrive damaged.
        QTest::newRow("text, finish reason with usage")
            << "text_only.sse"
            << QStringList {"text: Hello", QStringLiteral("text: ! Grüße — \"quoted\"\nnew line 🙂"),
                   "text:  Done.", "done: end_turn 31/9"};
        QTest::newRow("a tool call in fragments")
            << "tool_calls.sse"
            << QStringList {"text: Checking.", "tool_use: zunfa-<id> file_read {\"path\": \"/tmp/a.txt\"}",
                   "done: tool_use 40/7"};
        // The two blanks before {"a":1} stand around an empty name: that call never received one
        // but keeps its place in the order.
        QTest::newRow("calls in the order of their index; a usage-only chunk counts")
            << "tool_calls_indexes.sse"
            << QStringList {"tool_use: zunfa-<id> now {}", "tool_use: zunfa-<id>  {\"a\":1}",
                   "tool_use: zunfa-<id> grep {\"pattern\":\"TODO\"}",
                   "tool_use: zunfa-<id> memory_write {\"title\":\"x\"}", "done: tool_use 55/21"};
        QTest::newRow("usage in a chunk of its own after the finish reason")
            << "usage_after_finish.sse"
            << QStringList {"text: Paris", "text:  is the capital.", "done: end_turn 100/50"};
        // Calls are handed on only by a finish reason that asks for them. Ending on [DONE] alone
        // gives a normal end of turn, still with the usage read so far.
        QTest::newRow("[DONE] without a finish reason drops the calls")
            << "done_without_finish.sse" << QStringList {"text: Hmm", "done: end_turn 18/4"};
        QTest::newRow("an error chunk, then the server closes")
            << "error_mid_stream.sse"
            << QStringList {"text: Partial", "error: Streaming error: Context window exceeded: 4096 tokens"};
        QTest::newRow("cut off") << "truncated.sse" << QStringList {"text: Half an ans", lostConnection};
    }

    // Through the real HTTP client, whole and cut at a sample of points; and the reader alone
    // with the body cut at every byte.
    void replaysRecordedStreams()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TestEnvironment env;
        LoopbackHttpServer server;
        ZunfaProvider provider = providerAt(server.baseUrl());
        for (const QByteArray &lineEnd : {QByteArray("\n"), QByteArray("\r\n")}) {
            // Only real line ends are replaced. A line break within the reply's text is a
            // backslash and an "n" in the JSON, so the expected text is the same for both kinds.
            const QByteArray body = fixture(name).replace("\n", lineEnd);
            QList<QList<QByteArray>> replays = RecordedStream::sampleCuts(body, 31, 6);
            replays.prepend({body});
            for (const QList<QByteArray> &pieces : replays) {
                // The same provider serves all the replays of a row, so nothing from one reply may
                // remain when the next one starts.
                server.respondAlways(Response::inPieces(200, "text/event-stream", pieces, 1));
                QCOMPARE(stable(collectAll(askHello(provider))), expected);
            }
            if (const auto at = RecordedStream::firstDifferingCut(body, decodeDirectly, expected))
                QFAIL(qPrintable(QStringLiteral("differs when cut at %1").arg(*at)));
        }
        // A row that ends in an error must log one failure for each request made, and any other
        // row none. Decoding directly with the reader adds no entries, or the count would be too
        // high.
        const qsizetype failures = expected.last().startsWith(QLatin1String("error: ")) ? server.requests().size() : 0;
        QCOMPARE(streamFailures(QStringLiteral("Zunfa")).size(), failures);
    }

    // Bodies of the OpenAI chat-completions format, served at the Zunfa server's address.
    void readsOpenAIFormatReplies_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("an error record mid-reply")
            << "error_mid_stream.sse"
            << QStringList {"text: Let me",
                   "error: Streaming error: The server had an error while processing your request. Sorry about that!"};
        // Recorded from the OpenAI service: the usage comes in a chunk of its own after the finish.
        QTest::newRow("a refusal, its usage after the finish")
            << "refusal.sse" << QStringList {"text: I'm sorry,", "text:  I can't help with that.", "done: end_turn 31/9"};
    }

    void readsOpenAIFormatReplies()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(
            Response::inPieces(200, "text/event-stream", {RecordedStream::fixture(QStringLiteral("openai"), name)}, 1));
        ZunfaProvider provider = providerAt(server.baseUrl());
        QCOMPARE(stable(collectAll(askHello(provider))), expected);
    }

    void readerRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        // The reason "length" ends the turn as end_turn, and the gathered call is dropped because
        // it may be incomplete.
        QTest::newRow("fragments then another finish reason: no tool use")
            << events({fragment(0, "grep", "{}"), finished("length")}) << QStringList {"done: end_turn 0/0"};
        // Once a finish reason has been read, later text is ignored, so "late" doesn't appear.
        QTest::newRow("an empty finish reason ends the turn too")
            << events({fragment(0, "grep", "{}"), finished(""), "{\"choices\":[{\"delta\":{\"content\":\"late\"}}]}"})
            << QStringList {"done: end_turn 0/0"};
        // Call 1 has arguments but no name, and call 2 has neither. Missing arguments become "{}",
        // so both are handed on alike.
        QTest::newRow("a call that never gets a name is still handed on")
            << events(
                   {"{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\"{}\"}}]}}]}",
                       "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":2}]}}]}", finished("tool_calls")})
            << QStringList {"tool_use: zunfa-<id>  {}", "tool_use: zunfa-<id>  {}", "done: tool_use 0/0"};
        // A string such as "1" is not a valid index and counts as 0 too. Both fragments therefore
        // join into one call, whose name is "no" + "w" = "now".
        QTest::newRow("fragments without an index belong to call 0") << events(
            {"{\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"name\":\"no\"}}]}}]}",
                "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":\"1\",\"function\":{\"name\":\"w\"}}]}}]}",
                finished("tool_calls")}) << QStringList {"tool_use: zunfa-<id> now {}", "done: tool_use 0/0"};
        QTest::newRow("text and a finish reason in one chunk: text first") << events(
            {"{\"choices\":[{\"delta\":{\"content\":\"Bye\"},\"finish_reason\":\"stop\"}],"
             "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":1}}",
                "[DONE]"}) << QStringList {"text: Bye", "done: end_turn 3/1"};
        // Each count changes only when a whole number arrives. The first chunk gives 10/2, the
        // second sets 5 and skips "x", the array is ignored and 11.5 is no whole number, so 10/5
        // remains.
        QTest::newRow("usage counts replace each other one by one")
            << events({"{\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":2}}",
                   "{\"usage\":{\"completion_tokens\":5,\"prompt_tokens\":\"x\"}}", "{\"usage\":[1]}",
                   "{\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":11.5}}"})
            << QStringList {"done: end_turn 10/5"};
        // The second choice's finish reason is ignored along with its text; it is [DONE] that ends
        // this turn.
        QTest::newRow("only the first choice is read") << events(
            {"{\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"},"
             "\"finish_reason\":\"stop\"}]}",
                "[DONE]"}) << QStringList {"text: a", "done: end_turn 0/0"};
        // Only the line with two blanks gives text: one blank belongs to the event format, and the
        // JSON parser skips the other. Values of the wrong type are passed over without failing
        // the reply, and "mixed" is lost because the first choice is not an object.
        QTest::newRow("lines that carry nothing") << QByteArray(
            "data:{\"choices\":[{\"delta\":{\"content\":\"no blank\"}}]}\n"
            ": comment\nevent: message\nid: 4\n"
            "data:  {\"choices\":[{\"delta\":{\"content\":\"two blanks are JSON blanks\"}}]}\n"
            "data: [1]\ndata: not json\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n"
            "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n"
            "data: {\"choices\":[\"x\",{\"delta\":{\"content\":\"mixed\"},\"finish_reason\":\"stop\"}]}\n"
            "data: {\"choices\":[{\"delta\":\"x\",\"finish_reason\":null}]}\n"
            "data: [DONE] \n"
            "data: [DONE]\n") << QStringList {"text: two blanks are JSON blanks", "done: end_turn 0/0"};
        // Text already handed on stays, but the finish reason after the error can't turn the
        // failed reply into a complete one.
        QTest::newRow("an error chunk fails the reply, also when it goes on")
            << events({"{\"choices\":[{\"delta\":{\"content\":\"I'm unable to\"}}]}",
                   "{\"error\":{\"message\":\"transient\"}}", finished("stop"), "[DONE]"})
            << QStringList {"text: I'm unable to", "error: Streaming error: transient"};
        QTest::newRow("an error without a message text is no error record")
            << events({"{\"error\":{\"message\":7}}", finished("stop")}) << QStringList {"done: end_turn 0/0"};
        QTest::newRow("a refusal is the answer")
            << events({"{\"choices\":[{\"delta\":{\"content\":null,\"refusal\":\"No.\"}}]}", finished("stop")})
            << QStringList {"text: No.", "done: end_turn 0/0"};
        // The usage follows the finish reason, so the turn can't be reported as done at the finish
        // itself: that would give 0/0 in place of 7/3.
        QTest::newRow("tool calls, then the usage after the finish")
            << events({fragment(0, "grep", "{}"), finished("tool_calls"),
                   "{\"choices\":[],\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}", "[DONE]"})
            << QStringList {"tool_use: zunfa-<id> grep {}", "done: tool_use 7/3"};
        // After a finish reason the end of the body is a proper end. Without one it counts as a
        // lost connection, as in the empty body below.
        QTest::newRow("the finish, its usage and the end of the body without [DONE]")
            << events({finished("stop"), "{\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":2}}"})
            << QStringList {"done: end_turn 4/2"};
        QTest::newRow("an error record after the finish leaves the turn complete")
            << events({"{\"choices\":[{\"delta\":{\"content\":\"Yes\"}}]}", finished("stop"),
                   "{\"error\":{\"message\":\"late\"}}", "[DONE]"})
            << QStringList {"text: Yes", "done: end_turn 0/0"};
        QTest::newRow("empty body") << QByteArray() << QStringList {lostConnection};
    }

    void readerRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        // One piece is enough here, since replaysRecordedStreams covers the cuts.
        QCOMPARE(decodeDirectly({body}), expected);
    }

    void refusedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("400 with an error message")
            << 400 << fixture("error_400.json") << "zunfa error (400): max_tokens must be at least 1";
        // Here "error" is a string with no message inside, so the error falls back to the status's
        // own wording. The body's text is not shown, and the same goes for the plain text of the
        // 500.
        QTest::newRow("400 without that shape")
            << 400 << QByteArray("{\"error\":\"flat text\"}") << "zunfa error (400): bad request";
        QTest::newRow("500 plain text") << 500 << QByteArray("Internal\nfailure")
                                        << "zunfa error (500): internal server error";
        // No single line of this body is valid JSON. The lines have to be put together before the
        // message can be found.
        QTest::newRow("429 over several lines")
            << 429 << QByteArray("{\"error\":\n{\"message\":\n\"busy\"}}") << "zunfa error (429): busy";
    }

    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        TestEnvironment env;
        LoopbackHttpServer server;
        // The plain text body is also served as application/json, so the content type can't be
        // what decides whether a message is found.
        server.respondAlways(Response::inPieces(status, "application/json", LoopbackHttpServer::cutEvery(body, 16)));
        ZunfaProvider provider = providerAt(server.baseUrl());
        QCOMPARE(collectAll(askHello(provider)).summary(), QStringList {"error: " + error});
        const QStringList failures = streamFailures(QStringLiteral("Zunfa"));
        QCOMPARE(failures.size(), 1);
        // The log entry carries the same text the caller gets, followed by two blanks and a
        // bracket, as in "Stream failed: zunfa error (429): busy  (".
        QVERIFY(failures.first().contains("[ERROR] [Zunfa] Stream failed: " + error + "  ("));
    }

    void serverNotRunning()
    {
        TestEnvironment env;
        // No server is started in this test, so nothing is listening at the address.
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort());
        ZunfaProvider provider = providerAt(address);
        const CollectedStream result = collectAll(askHello(provider));
        // The server, the address tried and where to change it.
        QCOMPARE(result.summary(),
            QStringList {"error: Could not connect to the server. Zunfa Local Server did not answer at " + address
                + ": make sure it is running there, or change its address in Settings \u203A Model."});
        // The runtime recognises network errors by their text, given here in lower case. A change
        // to the message above must keep it recognisable.
        QVERIFY(AgentRuntime::isNetworkError(result.errorText().toLower()));
        QCOMPARE(streamFailures(QStringLiteral("Zunfa")).size(), 1);
    }

    // A server that keeps the reply open after the finish and its usage: the turn closes once
    // the reply has been quiet for a moment, with the usage, and is no failure.
    void replyHeldOpenAfterTheFinish()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // The body has no [DONE] and the stalled reply never ends, so neither of these can close
        // the turn.
        Response response = Response::eventStream({events({"{\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}",
            finished("stop"), "{\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":50}}"})});
        response.stall = true;
        server.respondAlways(response);
        ZunfaProvider provider = providerAt(server.baseUrl());
        // The extra parentheses are needed because QCOMPARE is a macro: the comma between the
        // braces would otherwise split the list into two arguments.
        QCOMPARE(collectAll(askHello(provider)).summary(), (QStringList {"text: Hi", "done: end_turn 100/50"}));
        QCOMPARE(streamFailures(QStringLiteral("Zunfa")).size(), 0);
    }

    void serverGoesAwayMidReply()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response = Response::eventStream({events({"{\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}"})});
        // Stalled as in the test before, but with no finish reason sent. When the connection
        // drops, the reply is incomplete and must end in an error.
        response.stall = true;
        server.respondAlways(response);
        ZunfaProvider provider = providerAt(server.baseUrl());
        const CollectedStream result = collectDroppingConnections(askHello(provider), server);
        // The text received before the drop is kept; the failure is reported after it and doesn't
        // replace it.
        QCOMPARE(result.texts(), QStringList {"Hi"});
        QVERIFY2(AgentRuntime::isNetworkError(result.errorText().toLower()), qPrintable(result.errorText()));
        QCOMPARE(streamFailures(QStringLiteral("Zunfa")).size(), 1);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The class with Q_OBJECT is defined in a .cpp,
// so the code moc generates for it has to be included below.
QTEST_GUILESS_MAIN(TestZunfaProvider)
#include "tst_ZunfaProvider.moc"
