/*
 * Checks the request sent to Ollama and how its reply, one JSON object per line, becomes text,
 * tool-use, done and error items. Most tests give a loopback HTTP server a canned reply, point a
 * provider at it, collect the stream to its end and compare one summary string per item.
 * decodeDirectly skips the network and hands the bytes to the reader alone, which suits the table
 * of line rules and the cuts at every byte. The reply has to be set before the stream is
 * collected, and several tests also count the failures logged for the stream.
 */
#include "agent/AgentRuntime.h"
#include "providers/OllamaProvider.h"
#include "providers/OllamaStreamReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/ProviderFixtures.h"
#include "support/RecordedStream.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimer>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;
using Response = LoopbackHttpServer::Response;

namespace {

QByteArray fixture(const QString &name)
{
    return RecordedStream::fixture(QStringLiteral("ollama"), name);
}

OllamaProvider providerAt(const QString &baseUrl)
{
    return OllamaProvider(QStringLiteral("ollama"), QStringLiteral("Ollama (Local)"), QUrl(baseUrl), 10s);
}

// One fixed question without system prompt or tools, for tests in which only the reply matters.
ModelResponseStream askHello(OllamaProvider &provider)
{
    const QList<Message> hello = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Hello"))};
    return provider.stream(hello, std::nullopt, {}, QStringLiteral("llama3.2"), 1024);
}

// Tool-use ids differ from run to run, so they are replaced with the fixed form ollama-<id> that
// the expected lists use.
QStringList stable(const CollectedStream &stream)
{
    return summaryWithStableIds(stream, QStringLiteral("ollama"));
}

// The reply's body read without the network, with stable tool-use ids.
QStringList decodeDirectly(const QList<QByteArray> &pieces)
{
    // A new reader for each call, so no half-read line or finished state carries over from one way
    // of cutting the body to the next.
    OllamaStreamReader reader;
    return stable(RecordedStream::decode(reader, pieces));
}

// Ends each line with a newline, the last one too. An empty entry therefore becomes a blank line,
// and an empty list an empty body.
QByteArray lines(const QList<QByteArray> &list)
{
    QByteArray body;
    for (const QByteArray &line : list)
        body += line + '\n';
    return body;
}

} // namespace

class TestOllamaProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsTheRequest_data()
    {
        QTest::addColumn<std::optional<QString>>("systemPrompt");
        QTest::addColumn<QList<ToolDefinition>>("tools");
        QTest::addColumn<int>("maxTokens");
        QTest::addColumn<QString>("expected");
        // The limit of 8192 has to reach the request as given, which the fixture comparison
        // checks.
        QTest::newRow("system prompt and tools, the limit unchanged")
            << std::optional<QString>(QStringLiteral("Be brief")) << sampleTools() << 8192 << "request_full.json";
        QTest::newRow("no system prompt, no tools")
            << std::optional<QString>() << QList<ToolDefinition>() << 500 << "request_plain.json";
        // An optional holding an empty string is not the same as nullopt, yet both must produce
        // the same request, so this row shares its fixture with the one above.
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
        server.respondAlways(Response::text(200, fixture("text_only.ndjson"), "application/x-ndjson"));
        // The base address has a path of its own, to check that api/chat is appended to it and
        // does not replace it.
        OllamaProvider provider = providerAt(server.baseUrl() + QStringLiteral("/behind/proxy"));
        QCOMPARE(provider.id(), QStringLiteral("ollama"));
        QCOMPARE(provider.displayName(), QStringLiteral("Ollama (Local)"));

        const CollectedStream result = collectAll(
            provider.stream(mixedConversation(), systemPrompt, tools, QStringLiteral("llama3.2"), maxTokens));
        // The closing item shows that the reply was read to its end. Its numbers are the prompt
        // count and the output count, here 26 and 8.
        QCOMPARE(result.summary().last(), QStringLiteral("done: end_turn 26/8"));
        // Exactly one request must have arrived, which also makes the call to first below valid.
        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/behind/proxy/api/chat"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QVERIFY(request.header("authorization").isEmpty());
        QVERIFY(!request.body.contains('\n')); // compact
        // Both sides are parsed before comparing, so the layout and key order of the fixture do
        // not matter.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), QJsonDocument::fromJson(fixture(expected)).object());
    }

    void replaysRecordedStreams_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text") << "text_only.ndjson"
                              << QStringList {"text: Hel", "text: lo",
                                     QStringLiteral("text: ! Grüße — \"quoted\"\nnew line 🙂"), "text:  Done.",
                                     "done: end_turn 26/8"};
        // The call arrives on an earlier line than the done flag, so the reader has to remember it
        // to end with tool_use and not end_turn.
        QTest::newRow("tool call on a line before the done line")
            << "tool_call_streamed.ndjson"
            << QStringList {"text: Let me read that file.",
                   "tool_use: ollama-<id> file_read {\"limit\":20,\"path\":\"/home/user/notes.md\"}",
                   "done: tool_use 412/37"};
        QTest::newRow("tool calls on the done line")
            << "tool_calls_on_done.ndjson"
            << QStringList {"tool_use: ollama-<id> file_read {\"path\":\"/etc/hosts\"}",
                   QStringLiteral("tool_use: ollama-<id> web_fetch {\"url\":\"https://example.org/a?b=1&c=é\"}"),
                   "done: tool_use 12/3"};
        // There is no done item after an error: the text received so far stays and the error is
        // the last entry.
        QTest::newRow("error line, then the server closes")
            << "error_line.ndjson"
            << QStringList {"text: Partial",
                   "error: Streaming error: an error was encountered while running the model: unexpected EOF"};
        // A body that stops without a done line counts as a lost connection, even though the text
        // before it was delivered.
        QTest::newRow("cut off before the done line")
            << "truncated.ndjson" << QStringList {"text: Half an ans", lostConnection};
    }

    // Through the real HTTP client, whole and cut at a sample of points; and the reader alone
    // with the body cut at every byte.
    void replaysRecordedStreams()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TestEnvironment env;
        LoopbackHttpServer server;
        OllamaProvider provider = providerAt(server.baseUrl());
        // The expected items are the same for both line endings, so a carriage return before the
        // newline must not disturb the reading of a line.
        for (const QByteArray &lineEnd : {QByteArray("\n"), QByteArray("\r\n")}) {
            const QByteArray body = fixture(name).replace("\n", lineEnd);
            QList<QList<QByteArray>> replays = RecordedStream::sampleCuts(body, 23, 6);
            // The uncut body goes first, so a plain decoding error shows before any that depends
            // on where the body is cut.
            replays.prepend({body});
            for (const QList<QByteArray> &pieces : replays) {
                // Replaces the server's reply for each replay, while server and provider stay the
                // same throughout the row.
                server.respondAlways(Response::inPieces(200, "application/x-ndjson", pieces, 1));
                QCOMPARE(stable(collectAll(askHello(provider))), expected);
            }
            // Gives the position of the first cut whose result differs from the expected list, or
            // nothing if none does; the message names that position so the case can be repeated.
            if (const auto at = RecordedStream::firstDifferingCut(body, decodeDirectly, expected))
                QFAIL(qPrintable(QStringLiteral("differs when cut at %1").arg(*at)));
        }
        // Each replay sends one request, so a row ending in an error must log as many failures as
        // the server saw requests, over both line endings. Any other row must log none.
        const qsizetype failures = expected.last().startsWith(QLatin1String("error: ")) ? server.requests().size() : 0;
        QCOMPARE(streamFailures(QStringLiteral("Ollama")).size(), failures);
    }

    void readerRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        // Pieces of text are passed on as they come, not joined into a word. Counts missing from
        // the done line are reported as 0.
        QTest::newRow("two halves of a word, each as received") << lines(
            {"{\"message\":{\"content\":\"wo\"},\"done\":false}", "{\"message\":{\"content\":\"rd\"},\"done\":false}",
                "{\"done\":true}"}) << QStringList {"text: wo", "text: rd", "done: end_turn 0/0"};
        // One line can carry both text and the done flag, and the text must not be lost or come
        // after the end.
        QTest::newRow("text on the done line comes before the done item")
            << lines({"{\"message\":{\"content\":\"last\"},\"done\":true,\"eval_count\":2}"})
            << QStringList {"text: last", "done: end_turn 0/2"};
        // Missing arguments become an empty object, so whoever receives the call still gets valid
        // JSON.
        QTest::newRow("tool call without arguments")
            << lines({"{\"message\":{\"tool_calls\":[{\"function\":{\"name\":\"now\"}}]},\"done\":true,"
                      "\"prompt_eval_count\":5,\"eval_count\":1}"})
            << QStringList {"tool_use: ollama-<id> now {}", "done: tool_use 5/1"};
        // The stop reason follows the calls that were actually passed on, not the mere presence of
        // a tool_calls array; otherwise the stream would end with tool_use and no tool to run.
        QTest::newRow("calls without a function or a name give nothing and no tool_use stop")
            << lines({"{\"message\":{\"tool_calls\":[{\"function\":{\"arguments\":{}}},{\"type\":\"function\"},"
                      "{\"function\":{\"name\":7}},{\"function\":\"now\"}]},\"done\":true}"})
            << QStringList {"done: end_turn 0/0"};
        // The call named a would be usable alone, but the string beside it makes the reader drop
        // the whole array.
        QTest::newRow("a tool_calls array with a non-object is ignored whole")
            << lines({"{\"message\":{\"tool_calls\":[{\"function\":{\"name\":\"a\"}},\"b\"]},\"done\":true}"})
            << QStringList {"done: end_turn 0/0"};
        // A string is passed on as its own text and an array as JSON, while null and a number
        // become {}. The calls come on a line with done false, and the later bare done line still
        // ends with tool_use.
        QTest::newRow("arguments that are not an object")
            << lines({"{\"message\":{\"tool_calls\":[{\"function\":{\"name\":\"a\",\"arguments\":\"{\\\"x\\\": 1}\"}},"
                      "{\"function\":{\"name\":\"b\",\"arguments\":[1,2]}},"
                      "{\"function\":{\"name\":\"c\",\"arguments\":null}},"
                      "{\"function\":{\"name\":\"d\",\"arguments\":3}}]},\"done\":false}",
                   "{\"done\":true}"})
            << QStringList {"tool_use: ollama-<id> a {\"x\": 1}", "tool_use: ollama-<id> b [1,2]",
                   "tool_use: ollama-<id> c {}", "tool_use: ollama-<id> d {}", "done: tool_use 0/0"};
        // Neither 12.5 nor the string "3" is rounded or converted; both give 0.
        QTest::newRow("counts that are not integers count as missing")
            << lines({"{\"done\":true,\"prompt_eval_count\":12.5,\"eval_count\":\"3\"}"})
            << QStringList {"done: end_turn 0/0"};
        // What matters is the value and not how it is written: 12.0 gives 12 and 3e1 gives 30.
        QTest::newRow("integral counts written as decimals")
            << lines({"{\"done\":true,\"prompt_eval_count\":12.0,\"eval_count\":3e1}"})
            << QStringList {"done: end_turn 12/30"};
        // The first done line ends the reply, so the late text adds no item and the second count
        // of 9 changes nothing.
        QTest::newRow("lines after the done line are not read")
            << lines({"{\"done\":true}", "{\"message\":{\"content\":\"late\"}}", "{\"done\":true,\"eval_count\":9}"})
            << QStringList {"done: end_turn 0/0"};
        // Only a Boolean true ends the reply: the string "true" and the number 1 are passed over.
        // Empty content gives no text item.
        QTest::newRow("lines without the expected shape are skipped")
            << lines({"", "not json", "[1,2]", "{\"message\":\"text\"}", "{\"message\":{\"content\":5}}",
                   "{\"done\":\"true\"}", "{\"done\":1}", "{\"message\":{\"content\":\"\"}}", "{\"done\":true}"})
            << QStringList {"done: end_turn 0/0"};
        // An error line does not end the stream by itself. A done line after it wins and the error
        // is dropped, unlike the recorded error line, where the server closes without one.
        QTest::newRow("an error line followed by a done line")
            << lines({"{\"error\":\"transient\"}", "{\"done\":true}"}) << QStringList {"done: end_turn 0/0"};
        // Without a single line there is no done line either, so this ends like a reply that was
        // cut off.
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
        // The message is taken from the error member of the JSON body when that member is a
        // string.
        QTest::newRow("404 with an error text")
            << 404 << fixture("error_404.json")
            << "Ollama error (404): model \"llama9\" not found, try pulling it first";
        // A body that is not JSON is not quoted; the text falls back to the status's standard
        // phrase in lower case.
        QTest::newRow("500 plain text") << 500 << QByteArray("upstream\nerror\n")
                                        << "Ollama error (500): internal server error";
        // Here the error member is an object, so the fallback phrase is used and the nested
        // message is left out.
        QTest::newRow("400 error that is not a text")
            << 400 << QByteArray("{\"error\":{\"message\":\"no\"}}") << "Ollama error (400): bad request";
        QTest::newRow("503 empty") << 503 << QByteArray() << "Ollama error (503): service unavailable";
        // A status can be in the 2xx range and still be refused. This body spreads one object over
        // several lines, so it must be parsed as a whole and not line by line.
        QTest::newRow("201 is refused too")
            << 201 << QByteArray("{\n\"error\":\n\"odd\"}") << "Ollama error (201): odd";
    }

    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        TestEnvironment env;
        LoopbackHttpServer server;
        // The body arrives in pieces of 16 bytes, so it has to be gathered completely before the
        // error text can be read from it.
        server.respondAlways(Response::inPieces(status, "application/json", LoopbackHttpServer::cutEvery(body, 16)));
        OllamaProvider provider = providerAt(server.baseUrl());
        QCOMPARE(collectAll(askHello(provider)).summary(), QStringList {"error: " + error});
        const QStringList failures = streamFailures(QStringLiteral("Ollama"));
        QCOMPARE(failures.size(), 1);
        // The logged line repeats the text shown to the user and goes on with details in
        // parentheses, whose content is left open here.
        QVERIFY(failures.first().contains("[ERROR] [Ollama] Stream failed: " + error + "  ("));
    }

    void serverNotRunning()
    {
        TestEnvironment env;
        // A port with no listener makes the connection itself fail, before there is any HTTP
        // status.
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort());
        OllamaProvider provider = providerAt(address);
        const CollectedStream result = collectAll(askHello(provider));
        // The server, the address tried and where to change it.
        QCOMPARE(result.summary(),
            QStringList {"error: Could not connect to the server. Ollama (Local) did not answer at " + address
                + ": make sure it is running there, or change its address in Settings \u203A Model."});
        // The runtime recognises network errors by their wording and is given lower-case text
        // here, so rewording the message above could stop it from being recognised.
        QVERIFY(AgentRuntime::isNetworkError(result.errorText().toLower()));
        QCOMPARE(streamFailures(QStringLiteral("Ollama")).size(), 1);
    }

    // Qt ends a chunked body quietly when the server goes away; the missing done line tells.
    void serverGoesAwayMidReply()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // Splitting removes the newline, so it is put back; without it the reader would hold an
        // unfinished line and Hel would not appear.
        const QByteArray first = fixture("text_only.ndjson").split('\n').first() + '\n';
        Response response = Response::inPieces(200, "application/x-ndjson", {first});
        // The reply must not come to a normal end, as the test is about the connection being
        // dropped while the stream is still waiting.
        response.stall = true;
        server.respondAlways(response);
        OllamaProvider provider = providerAt(server.baseUrl());
        const CollectedStream result = collectDroppingConnections(askHello(provider), server);
        // Text that arrived before the break is kept, and the error comes in addition to it.
        QCOMPARE(result.texts(), QStringList {"Hel"});
        QVERIFY(result.error);
        QVERIFY2(AgentRuntime::isNetworkError(result.errorText().toLower()), qPrintable(result.errorText()));
        QCOMPARE(streamFailures(QStringLiteral("Ollama")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestOllamaProvider)
#include "tst_OllamaProvider.moc"
