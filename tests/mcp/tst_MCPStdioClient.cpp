/*
 * Tests the stdio MCP client from the handshake to the parsing of single lines. Most tests start a
 * child process through makeClient(), run connect() to its end with runTask(), then call tools and
 * compare the text, the error or the log lines that result. Expected failures go through
 * errorOf(), which turns a task's failure into its message. The fake server's mode picks what goes
 * wrong, and its "received" tool shows what the client sent. The last two tables feed
 * MCPLineFramer directly, without a process. init() and cleanup() run around each data row, so
 * rows share neither environment nor time scale.
 */
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPStdioClient.h"
#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "support/MCPTestClient.h"
#include "support/MCPTestServers.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

// Asks the server, by an ordinary tool call, for the messages it has received. That call takes a
// request id of its own and shows up in the answer, which callers must count in. Text that is not
// a JSON array gives an empty array here, not an error.
QJsonArray receivedBy(MCPStdioClient &client)
{
    return QJsonDocument::fromJson(runTask(client.callTool(QStringLiteral("received"), {})).toUtf8()).array();
}

} // namespace

// A real child process speaking MCP: the npm reference servers for the protocol, our fake
// server for everything a broken or hostile server can do.
class TstMCPStdioClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Comes first, so that the checks below and the test itself already run inside the fresh
        // environment.
        m_env.emplace();
        // Without node the test takes the skip macro, as that is a matter of the machine; absent
        // npm servers are a failure instead.
        if (QString why = MCPTestServers::missingNode(); !why.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, why);
        QVERIFY2(MCPTestServers::missingNpmServers().isEmpty(), qPrintable(MCPTestServers::missingNpmServers()));
    }
    void cleanup()
    {
        // A failed QCOMPARE leaves the test function at once, so the scale is put back here, not
        // at the end of the tests that shorten it. Otherwise a scale of 0.1 from
        // handshakeOutcomes() would shorten the waits of later tests.
        Delay::setScale(1.0);
        m_env.reset();
    }

    // Runs the whole path against a reference server: connect, list the tools, call them, and get
    // a tool's failure as an exception.
    void callsToolsOfARealServer()
    {
        auto client = makeClient(MCPTestServers::everything());
        runTask(client->connect());
        QVERIFY(client->isConnected());
        // The number depends on the installed reference server and stands in the log line checked
        // at the end too; both must change together.
        QCOMPARE(client->tools().size(), 13);
        // The line feed in the message matters: messages are framed by line feeds, so it has to
        // travel escaped inside the JSON and come back as a real one.
        QCOMPARE(runTask(client->callTool(
                     QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("hi\nthere")}})),
            QStringLiteral("Echo: hi\nthere"));
        QCOMPARE(
            runTask(client->callTool(QStringLiteral("get-sum"), {{QStringLiteral("a"), 2}, {QStringLiteral("b"), 3}})),
            QStringLiteral("The sum of 2 and 3 is 5."));
        // runTask() rethrows what the task threw. The QFAIL is reached only if the call wrongly
        // succeeds.
        try {
            runTask(client->callTool(QStringLiteral("no-such-tool"), {}));
            QFAIL("an unknown tool must fail");
        } catch (const MCPClientError &error) {
            // The kind tells a tool's failure from a broken connection. The code has no brackets
            // here, unlike the "MCP error [-32602]" that the fake server's unknown tool gives in
            // turnsResultsIntoText().
            QCOMPARE(error.kind(), MCPClientError::Kind::ToolError);
            QVERIFY2(error.message().startsWith(QLatin1String("MCP error -32602")), qPrintable(error.message()));
        }
        QCOMPARE(
            MCPTestServers::logLines(QStringLiteral("[INFO] [MCPClient] Connected to 'fake' — 13 tools")).size(), 1);
    }

    void passesOnlyTheAllowedEnvironment()
    {
        // Set before the client exists, so that the child could inherit them. LC_ALL must get
        // through; lc_x shows that the match on such names heeds case, and the third variable that
        // unlisted names stay behind.
        qputenv("LC_ALL", "C.UTF-8");
        qputenv("lc_x", "lower");
        qputenv("KESTRUNE_TEST_SECRET", "hunter2");
        // Configured values are added to what is passed on and win over it: PATH must arrive as
        // written here, not as this process has it.
        QMap<QString, QString> configured {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
            {QStringLiteral("EXTRA"), QStringLiteral("yes")}};
        auto client = makeClient(MCPTestServers::everything(), 30s, configured);
        runTask(client->connect());
        const QJsonObject env
            = QJsonDocument::fromJson(runTask(client->callTool(QStringLiteral("get-env"), {})).toUtf8()).object();
        // Removed before the first comparison, because a failing one returns and would leave them
        // set for the tests that follow.
        qunsetenv("lc_x");
        qunsetenv("KESTRUNE_TEST_SECRET");
        QCOMPARE(env.value(QLatin1String("LC_ALL")).toString(), QStringLiteral("C.UTF-8"));
        QCOMPARE(env.value(QLatin1String("PATH")).toString(), QStringLiteral("/usr/bin:/bin"));
        QCOMPARE(env.value(QLatin1String("EXTRA")).toString(), QStringLiteral("yes"));
        QVERIFY(!env.contains(QLatin1String("lc_x")));
        QVERIFY(!env.contains(QLatin1String("KESTRUNE_TEST_SECRET")));
        // HOME is passed on without being configured, and it is the test environment's folder, not
        // the user's.
        QCOMPARE(env.value(QLatin1String("HOME")).toString(), m_env->home());
    }

    void keepsTheStructureOfRealSchemas()
    {
        // Declared before the client and therefore destroyed after it, so the served folder exists
        // as long as the client does.
        QTemporaryDir root;
        auto client = makeClient(MCPTestServers::filesystem(root.path()));
        runTask(client->connect());
        QCOMPARE(client->tools().size(), 14);
        QHash<QString, ToolInputSchema> schemas;
        for (const MCPToolInfo &tool : client->tools()) {
            // The top-level "$schema" member is dropped in the conversion and must not turn up
            // among the members kept in extra.
            QVERIFY2(!tool.inputSchema.extra.contains(QLatin1String("$schema")), qPrintable(tool.name));
            schemas.insert(tool.name, tool.inputSchema);
        }
        // value() gives an empty schema for an unknown tool or property, so a renamed one shows as
        // a failed comparison below and not as a crash.
        const ToolPropertySchema paths
            = schemas.value(QStringLiteral("read_multiple_files")).properties.value(QStringLiteral("paths"));
        QCOMPARE(paths.type, QStringLiteral("array"));
        // Members without a field of their own, such as "items", are kept as raw JSON in extra,
        // nested levels included.
        QCOMPARE(paths.extra.value(QLatin1String("items")).toObject().value(QLatin1String("type")).toString(),
            QStringLiteral("string"));
        const QJsonObject edit
            = schemas.value(QStringLiteral("edit_file")).properties.value(QStringLiteral("edits")).extra;
        QVERIFY(edit.value(QLatin1String("items"))
                    .toObject()
                    .value(QLatin1String("properties"))
                    .toObject()
                    .contains(QLatin1String("oldText")));
        const ToolPropertySchema sortBy
            = schemas.value(QStringLiteral("list_directory_with_sizes")).properties.value(QStringLiteral("sortBy"));
        // An enum of strings moves into enumValues, while "default" has no field and stays in
        // extra.
        QCOMPARE(sortBy.enumValues, std::optional<QStringList>({QStringLiteral("name"), QStringLiteral("size")}));
        QCOMPARE(sortBy.extra.value(QLatin1String("default")).toString(), QStringLiteral("name"));
        QCOMPARE(schemas.value(QStringLiteral("read_file")).required, QStringList {QStringLiteral("path")});
    }

    // The server gets a folder that does not exist and quits before the handshake is done.
    // connect() has to report the lost server, not wait for its time-out, and the server's own
    // complaint stays readable in stderrTail().
    void serverThatExitsAtOnceFailsTheConnect()
    {
        auto client = makeClient(MCPTestServers::filesystem(m_env->root() + QStringLiteral("/missing-folder")));
        QCOMPARE(errorOf(client->connect()), QStringLiteral("MCP server disconnected"));
        QVERIFY(!client->isConnected());
        QVERIFY2(client->stderrTail().contains(QLatin1String("missing-folder")), qPrintable(client->stderrTail()));
    }

    // A quit between the server's launch and the word that it started: the stop takes the
    // process and frees it at once; connect() fails without touching it again, and at once.
    void disconnectDuringTheLaunchFailsTheConnect_data()
    {
        // startReported says whether QProcess has already seen the start; destroyed says whether
        // the client is deleted instead of merely disconnected.
        QTest::addColumn<bool>("startReported");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("start not reported yet") << false << false;
        QTest::newRow("start reported, not delivered yet") << true << false;
        QTest::newRow("client destroyed, start reported") << true << true;
    }
    void disconnectDuringTheLaunchFailsTheConnect()
    {
        QFETCH(bool, startReported);
        QFETCH(bool, destroyed);
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        // The task starts at once and runs up to its first wait, so the process exists when this
        // line is done. No event loop has run since then, which keeps connect() suspended in the
        // middle of the launch.
        QCoro::Task<void> connecting = client->connect();
        // Must be looked up before the stop, which takes the process away from the client.
        auto *process = client->findChild<QProcess *>();
        QVERIFY(process);
        // Emits `started` now; the client hears of it only through the event loop.
        if (startReported)
            QVERIFY(process->waitForStarted(::kestrune::test::scaledTimeout(30000)));
        if (destroyed)
            client.reset();
        else
            client->disconnect();
        // Static, so it also works in the row where the client is already gone. It ends the
        // pending stop here, so that connect() resumes with its process already freed.
        MCPStdioClient::finishStoppingNow();
        // Started after the stop, so only the time connect() needs to fail is measured.
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(errorOf(std::move(connecting), 5000), QStringLiteral("MCP server disconnected"));
        QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
        // In the destroyed row the pointer is null and must not be used.
        if (!destroyed) {
            QVERIFY(!client->isConnected());
            QCOMPARE(client->processGroup(), 0);
        }
    }

    void givenUpCallEndsAtOnce_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled at 200 ms") << true;
        QTest::newRow("300 ms time-out") << false;
    }
    // A call given up by the caller or by its time-out must return long before the server is done,
    // and must leave the connection usable.
    void givenUpCallEndsAtOnce()
    {
        QFETCH(bool, cancel);
        auto client = makeClient(MCPTestServers::everything());
        runTask(client->connect());
        // Set only after connect(), so the handshake keeps its usual limit and cannot fail by the
        // 300 ms.
        if (!cancel)
            client->setRequestTimeout(300ms);
        CancellationToken token;
        // The lambda holds a copy of the token. Copies share their state, so cancelling this one
        // reaches the token given to callTool().
        if (cancel)
            QTimer::singleShot(200, [token] { token.cancel(); });
        QElapsedTimer elapsed;
        elapsed.start();
        const QString error = errorOf(client->callTool(QStringLiteral("trigger-long-running-operation"),
            {{QStringLiteral("duration"), 10}, {QStringLiteral("steps"), 5}}, token));
        // The operation is asked to last 10 s. An end within 2 s, after a wait of 200 or 300 ms,
        // proves that the client did not sit it out.
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(error,
            cancel ? QStringLiteral("MCP request cancelled (tools/call)")
                   : QStringLiteral("MCP request timed out (tools/call) after 0.3s"));
        // Lifts the 300 ms limit again, so the echo tests the connection and not the speed of the
        // machine.
        client->setRequestTimeout(10s);
        QCOMPARE(
            runTask(client->callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("still")}})),
            QStringLiteral("Echo: still"));
    }

    void ignoresNoiseAndKeepsFraming()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("garbage")));
        runTask(client->connect());
        QCOMPARE(client->tools().size(), 2);
        QCOMPARE(runTask(client->callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("ok")}})),
            QStringLiteral("Echo: ok"));
        // Four lines that are not JSON-RPC, one warning: the first line's.
        const QStringList warned = MCPTestServers::logLines(QStringLiteral("wrote a line that is not JSON-RPC"));
        QCOMPARE(warned.size(), 1);
        QVERIFY2(warned.first().contains(QLatin1String("[WARN] [MCPClient] Server 'fake' wrote a line that is not "
                                                       "JSON-RPC, passed over with anything else on it: not json  (")),
            qPrintable(warned.first()));
    }

    // The server sends requests of its own, with the ids "p-1" and 77, and the client has to
    // answer each under the same id and with the same JSON type.
    void answersServerRequestsAndCountsIds()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("server-requests")));
        auto other = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        runTask(other->connect());
        const QJsonArray received = receivedBy(*client);
        QJsonObject ping, roots;
        QList<qint64> ids;
        for (const QJsonValue &value : received) {
            const QJsonObject message = value.toObject();
            // Only requests have both members: notifications lack the id and answers lack the
            // method. Without this filter the client's answers to the server would be counted as
            // well.
            if (message.contains(QLatin1String("method")) && message.contains(QLatin1String("id")))
                ids.append(message.value(QLatin1String("id")).toInteger());
            if (message.value(QLatin1String("id")) == QJsonValue(QStringLiteral("p-1")))
                ping = message;
            if (message.value(QLatin1String("id")) == QJsonValue(77))
                roots = message;
        }
        // 1 is initialize, 2 is tools/list and 3 is the "received" call itself.
        QCOMPARE(ids, (QList<qint64> {1, 2, 3}));
        QCOMPARE(ping.value(QLatin1String("result")).toObject(), QJsonObject());
        // -32601 is JSON-RPC's "method not found": a request the client does not support is
        // refused, not left without an answer.
        QCOMPARE(roots.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), -32601);
        // Ids are counted per client: the second client's first message has id 1 again, although
        // the first client has already used it.
        QCOMPARE(receivedBy(*other).first().toObject().value(QLatin1String("id")).toInteger(), 1);
    }

    void turnsResultsIntoText_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("text");
        // An empty error means that the call must succeed with the given text, which may be empty
        // too.
        QTest::addColumn<QString>("error");
        // Text parts are joined by a line feed and other parts are left out, so "a", an image and
        // "b" give "a\nb".
        QTest::newRow("two texts around an image") << "two-texts"
                                                   << "a\nb"
                                                   << "";
        QTest::newRow("only an image") << "image-only"
                                       << ""
                                       << "";
        QTest::newRow("an empty text") << "empty-text"
                                       << ""
                                       << "";
        // isError counts only as a real boolean; a text in its place does not turn the result into
        // a failure.
        QTest::newRow("isError as a text") << "error-as-text"
                                           << "fine"
                                           << "";
        QTest::newRow("neither result nor error") << "neither"
                                                  << ""
                                                  << "";
        QTest::newRow("result not an object") << "not-object"
                                              << ""
                                              << "";
        QTest::newRow("marked as an error") << "failed"
                                            << ""
                                            << "it broke";
        // A missing code is shown as -1 and, in the next row, a missing message as "Unknown MCP
        // error". If both error and result are present, the error wins.
        QTest::newRow("error without code") << "no-code"
                                            << ""
                                            << "MCP error [-1]: no code here";
        QTest::newRow("error without message") << "no-message"
                                               << ""
                                               << "MCP error [12]: Unknown MCP error";
        QTest::newRow("error and result") << "both"
                                          << ""
                                          << "MCP error [3]: both";
        QTest::newRow("unknown tool") << "nope"
                                      << ""
                                      << "MCP error [-32602]: Unknown tool: nope";
    }
    void turnsResultsIntoText()
    {
        QFETCH(QString, tool);
        QFETCH(QString, text);
        QFETCH(QString, error);
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        if (error.isEmpty())
            QCOMPARE(runTask(client->callTool(tool, {})), text);
        else
            QCOMPARE(errorOf(client->callTool(tool, {})), error);
        // Checked in all rows: only a result that is not an object is logged as unexpected, while
        // one that is absent passes silently.
        QCOMPARE(
            MCPTestServers::logLines(QStringLiteral("Unexpected result format for tool 'not-object' on server 'fake'"))
                .size(),
            tool == QLatin1String("not-object") ? 1 : 0);
    }

    // The limit counts graphemes, not UTF-16 units, and is inclusive: exactly 200000 pass
    // unchanged, one that is longer keeps its first 200000 and gets the note on top.
    void cutsLongResultsByCharacters()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        const QString exact = runTask(client->callTool(QStringLiteral("exact"), {}));
        QCOMPARE(Graphemes::count(exact), 200000);
        QVERIFY(exact.endsWith(QLatin1Char('x')));
        const QString over = runTask(client->callTool(QStringLiteral("over"), {}));
        const QString note = QStringLiteral("\n[MCP result truncated: exceeded 200000 character limit]");
        QVERIFY(over.endsWith(note));
        // The note is plain ASCII, so its size() in UTF-16 units is also its number of characters
        // and chopped() removes exactly the note.
        QCOMPARE(Graphemes::count(over.chopped(note.size())), 200000);
        QCOMPARE(MCPTestServers::logLines(
                     QStringLiteral("Tool 'over' on server 'fake' result truncated (200000 char limit)"))
                     .size(),
            1);
        // An error's text goes to the model too: cut alike.
        const QString failed = errorOf(client->callTool(QStringLiteral("failed-long"), {}));
        QCOMPARE(failed, QString(200000, u'e') + note);
        QCOMPARE(MCPTestServers::logLines(
                     QStringLiteral("Tool 'failed-long' on server 'fake' result truncated (200000 char limit)"))
                     .size(),
            1);
    }

    void handshakeOutcomes_data()
    {
        // An empty error means that connect() succeeds, and an empty logged text that the log is
        // not checked. Where connect() fails, no tools may be left behind, hence the 0.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("tools");
        QTest::addColumn<QString>("logged");
        QTest::newRow("later version")
            << "later-version"
            << "" << 2
            << "[WARN] [MCPClient] Server 'fake' returned protocol version '2099-01-01' — expected '2024-11-05'";
        // The handshake itself succeeds here, but a refused tools/list still fails the whole
        // connect; a missing tools member in the next row does not.
        QTest::newRow("tools/list error") << "list-error"
                                          << "MCP error [-32000]: no tools today" << 0 << "";
        QTest::newRow("no tools member") << "no-tools"
                                         << "" << 0 << "Connected to 'fake' — 0 tools";
        QTest::newRow("three pages") << "paged"
                                     << "" << 3 << "Connected to 'fake' — 3 tools";
        // This server always offers a further page. The client must stop asking by itself, here
        // with 20 tools, or connect() would never end.
        QTest::newRow("endless pages") << "endless-pages"
                                       << "" << 20 << "";
        QTest::newRow("no initialize answer") << "silent"
                                              << "MCP request timed out (initialize) after 30s" << 0 << "";
        // The answer shares the banner's line and is lost; the log shows the line's first 200
        // characters.
        QTest::newRow("banner before the answer")
            << "banner"
            << "MCP request timed out (initialize) after 30s" << 0
            << "[WARN] [MCPClient] Server 'fake' wrote a line that is not JSON-RPC, passed over with anything else "
               "on it: banner: "
                + QString(192, u'x') + "  (";
    }
    void handshakeOutcomes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        QFETCH(int, tools);
        // For the banner row, "banner: " has 8 characters and the 192 x's fill up the 200 that the
        // log keeps.
        QFETCH(QString, logged);
        // Shortens the real wait from 30 s to about 3 s. The message still says 30s, as it names
        // the limit that was set and not the scaled one.
        if (mode == QLatin1String("silent") || mode == QLatin1String("banner"))
            Delay::setScale(0.1);
        // The default is passed explicitly because the expected messages contain its 30 s.
        auto client = makeClient(MCPTestServers::fake(mode), MCPStdioClient::defaultRequestTimeout);
        QCOMPARE(errorOf(client->connect()), error);
        QCOMPARE(client->tools().size(), tools);
        if (!logged.isEmpty())
            QCOMPARE(MCPTestServers::logLines(logged).size(), 1);
    }

    void schemaConversion()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("schemas")));
        runTask(client->connect());
        QStringList names;
        for (const MCPToolInfo &tool : client->tools())
            names.append(tool.name);
        // The tools keep the server's order, on which the at(0) to at(3) below rely. The
        // properties further down come sorted by name instead.
        QCOMPARE(names, (QStringList {"shapes", "numeric-description", "no-schema", "bad-required"}));
        const MCPToolInfo &shapes = client->tools().at(0);
        const ToolInputSchema &schema = shapes.inputSchema;
        QCOMPARE(schema.extra, (QJsonObject {{"additionalProperties", false}}));
        QCOMPARE(schema.required, QStringList {"path"});
        QCOMPARE(schema.properties.keys(),
            (QStringList {"anything", "either", "level", "mode", "nested", "nullable", "path", "paths", "untyped"}));
        const auto property = [&](const char *name) { return schema.properties.value(QLatin1String(name)); };
        QCOMPARE(property("path").description, QStringLiteral("A path"));
        QCOMPARE(property("mode").enumValues, std::optional<QStringList>({"fast", "slow"}));
        QCOMPARE(property("mode").extra, (QJsonObject {{"default", "fast"}}));
        // enumValues holds strings only, so an enum of numbers stays untouched in extra and is not
        // turned into texts.
        QCOMPARE(property("level").enumValues, std::nullopt);
        QCOMPARE(property("level").extra.value(QLatin1String("enum")).toArray(), (QJsonArray {1, 2}));
        QCOMPARE(property("nested").extra.value(QLatin1String("properties")).toObject().keys(), QStringList {"depth"});
        QCOMPARE(property("nullable").type, QStringLiteral("string"));
        QCOMPARE(property("either").type, QString());
        QVERIFY(!property("either").toJson().contains(QLatin1String("type")));
        // Without a type any value is allowed: none is made up.
        for (const char *untyped : {"untyped", "anything"}) {
            QCOMPARE(property(untyped).type, QString());
            QVERIFY(!property(untyped).toJson().contains(QLatin1String("type")));
        }
        QCOMPARE(property("anything").toJson(), (QJsonObject {{"description", ""}}));
        // Nor does any provider's rendering of the schema make one up.
        const QList<ToolDefinition> definitions {{shapes.name, shapes.description, shapes.inputSchema}};
        // Follows a path through nested JSON, reading a key as an index where the value is an
        // array: "functionDeclarations", "0" picks the first declaration. A wrong step ends in an
        // empty object, not in an error.
        const auto at = [](const QJsonObject &json, QStringList path) {
            QJsonValue value = json;
            for (const QString &key : path)
                value = value.isArray() ? value.toArray().at(key.toInt()) : value.toObject().value(key);
            return value.toObject();
        };
        const QList<QPair<QString, QJsonObject>> rendered {
            {"anthropic",
                at(AnthropicProvider::convertTools(definitions)->first().toJson(), {"input_schema", "properties"})},
            {"openai",
                at(OpenAIProvider::makeTools(definitions)->first().toJson(), {"function", "parameters", "properties"})},
            {"gemini",
                at(GeminiProvider::makeTools(definitions)->first().toJson(),
                    {"functionDeclarations", "0", "parameters", "properties"})},
            {"ollama",
                at(OllamaProvider::buildTools(definitions).first().toObject(),
                    {"function", "parameters", "properties"})},
        };
        for (const auto &[provider, properties] : rendered) {
            for (const char *untyped : {"untyped", "anything", "either"})
                QVERIFY2(!properties.value(QLatin1String(untyped)).toObject().contains(QLatin1String("type")),
                    qPrintable(provider + QLatin1Char(' ') + QLatin1String(untyped)));
            // Also guards the checks above: with a wrong path the properties would be empty, and
            // "contains no type" would hold for nothing at all. Only a rendering that was really
            // found has the type of "path".
            QCOMPARE(properties.value(QLatin1String("path")).toObject().value(QLatin1String("type")),
                QJsonValue(QStringLiteral("string")));
        }
        // Members of the wrong type are dropped without losing the tool: a description that is a
        // number becomes empty, and so does a malformed required list.
        QCOMPARE(client->tools().at(1).description, QString());
        QVERIFY(client->tools().at(2).inputSchema.properties.isEmpty());
        QCOMPARE(client->tools().at(3).inputSchema.required, QStringList());
    }

    void endOfOutputFailsWhatWaits()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        // Two calls wait; the third makes the server exit.
        auto hang1 = client->callTool(QStringLiteral("hang"), {});
        // Neither task is awaited yet, so both requests are open when the server goes. Each must
        // be failed by the end of the output, since no answer will come.
        auto hang2 = client->callTool(QStringLiteral("hang"), {});
        auto exit = client->callTool(QStringLiteral("exit"), {});
        QCOMPARE(errorOf(std::move(hang1)), QStringLiteral("MCP server disconnected"));
        QCOMPARE(errorOf(std::move(hang2)), QStringLiteral("MCP server disconnected"));
        QCOMPARE(errorOf(std::move(exit)), QStringLiteral("MCP server disconnected"));
        QVERIFY(!client->isConnected());
        // One line for the end of the output, however many calls it failed. The second count,
        // after disconnect(), shows that the stop adds none.
        QCOMPARE(MCPTestServers::logLines(QStringLiteral("[INFO] [MCPClient] Server 'fake' stdout closed")).size(), 1);
        // Later requests fail at once rather than by their time-out.
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(errorOf(client->callTool(QStringLiteral("echo"), {})), QStringLiteral("MCP server disconnected"));
        QVERIFY(elapsed.elapsed() < 1000);
        client->disconnect();
        QCOMPARE(MCPTestServers::logLines(QStringLiteral("stdout closed")).size(), 1);
    }

    // The server's output ends without a line feed. What stands on that last line may be cut
    // short, so it is not taken as an answer and the call fails with the connection.
    void unfinishedLastLineIsDropped()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("no-final-lf")));
        runTask(client->connect());
        QCOMPARE(errorOf(client->callTool(QStringLiteral("echo"), {})), QStringLiteral("MCP server disconnected"));
    }

    void givenUpRequestsAreCancelledAtTheServer()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        client->setRequestTimeout(300ms);
        // The limit of 300 ms passes first and the answer follows at about 600 ms. With the 500 ms
        // of sleep the test goes on at about 800 ms, after the answer has come in.
        QCOMPARE(errorOf(client->callTool(QStringLiteral("late"), {{QStringLiteral("ms"), 600}})),
            QStringLiteral("MCP request timed out (tools/call) after 0.3s"));
        runTask(QCoro::sleepFor(500ms)); // the late answer arrives and is ignored
        QCOMPARE(runTask(client->callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("x")}})),
            QStringLiteral("Echo: x"));
        bool cancelledSent = false;
        for (const QJsonValue &value : receivedBy(*client)) {
            const QJsonObject message = value.toObject();
            // connect() used the ids 1 and 2, so the call that was given up is request 3, and the
            // notification must name exactly that one.
            if (message.value(QLatin1String("method")).toString() == QLatin1String("notifications/cancelled"))
                cancelledSent
                    = message.value(QLatin1String("params")).toObject().value(QLatin1String("requestId")).toInteger()
                    == 3;
        }
        QVERIFY(cancelledSent);
    }

    void dropsOversizedLines()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        // The refusal comes when the line ends, long before this bound, even on a loaded machine.
        client->setRequestTimeout(60s);
        // The peak never falls, so the difference at the end is what the two floods added at their
        // worst moment.
        const qint64 before = peakRssKiB();
        // If the id can be read from the oversized line, the waiting call is failed at once. If
        // not, as in the second flood, nobody can be told, and the call ends by its time-out of 3
        // s.
        QCOMPARE(errorOf(client->callTool(QStringLiteral("flood"), {{QStringLiteral("idVisible"), true}})),
            QStringLiteral("MCP response exceeded the 16 MiB limit"));
        client->setRequestTimeout(3s);
        QCOMPARE(errorOf(client->callTool(QStringLiteral("flood"), {{QStringLiteral("idVisible"), false}})),
            QStringLiteral("MCP request timed out (tools/call) after 3s"));
        // The client may still be draining the unanswered flood: the next call gets time for it.
        client->setRequestTimeout(60s);
        QCOMPARE(
            runTask(client->callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("after")}})),
            QStringLiteral("Echo: after"));
        // Less than 40 MiB of growth shows that the dropped lines are not gathered in memory.
        // Checked only where the measured peak is this process's own.
        if (kPeakRssMeasuresUs)
            QVERIFY2(peakRssKiB() - before < 40 * 1024, qPrintable(QString::number(peakRssKiB() - before)));
        QCOMPARE(MCPTestServers::logLines(QStringLiteral("over the 16 MiB limit; dropped")).size(), 2);
    }

    void decodesLargeLinesInOrder()
    {
        auto client = makeClient(MCPTestServers::fake(QStringLiteral("plain")));
        runTask(client->connect());
        // A large response decoded off the main thread, then a small one: both arrive.
        auto large = client->callTool(QStringLiteral("large"), {{QStringLiteral("mebibytes"), 4}});
        auto small = client->callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QStringLiteral("s")}});
        // 4 MiB is below the 16 MiB limit for a line but above the 200000 characters for a result,
        // so the answer is decoded and then cut.
        QVERIFY(runTask(std::move(large))
                    .endsWith(QLatin1String("[MCP result truncated: exceeded 200000 character limit]")));
        QCOMPARE(runTask(std::move(small)), QStringLiteral("Echo: s"));
    }

    void framingTable_data()
    {
        QTest::addColumn<QByteArrayList>("writes");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("one in three writes") << QByteArrayList {"{\"a", "\":", "1}\n"} << QByteArrayList {"{\"a\":1}"};
        QTest::newRow("two in one write") << QByteArrayList {"x\ny\n"} << QByteArrayList {"x", "y"};
        // The two bare line feeds give nothing. "\r\n" gives "\r", because only the line feed is
        // removed and the rest is not empty; for the same reason "z\r\n" gives "z\r".
        QTest::newRow("empty lines skipped, CR kept")
            << QByteArrayList {"\n\n\r\nz\r\n"} << QByteArrayList {"\r", "z\r"};
        // "b" stays in the framer, waiting for a line feed that never comes.
        QTest::newRow("no final line feed") << QByteArrayList {"a\nb"} << QByteArrayList {"a"};
    }
    void framingTable()
    {
        QFETCH(QByteArrayList, writes);
        QFETCH(QByteArrayList, lines);
        // One framer for all writes, as it carries the unfinished rest from one feed() to the
        // next; that is how "{\"a", "\":" and "1}\n" become one line.
        MCPLineFramer framer;
        QByteArrayList got;
        for (const QByteArray &write : writes) {
            // A piece can be something other than a line; std::get would then throw and fail the
            // test.
            for (const auto &piece : framer.feed(write))
                got.append(std::get<MCPLineFramer::Line>(piece).joined());
        }
        QCOMPARE(got, lines);
    }

    // Of an oversized line only the head and the tail are looked at, so the id must be found in
    // one of them, and only as a member of the outermost object. -1 stands for no id found.
    void readableIdOfOversizedLines_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<qint64>("id");
        QTest::newRow("first member") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":42,\"result\":{\"x\":\"")
                                      << QByteArray("zz\"}}") << qint64(42);
        QTest::newRow("nested id is not it")
            << QByteArray("{\"result\":{\"id\":5,\"t\":\"") << QByteArray("zz\"}}") << qint64(-1);
        // The escaped quotes keep "id" inside the text of result, so the 5 after it is no member's
        // value.
        QTest::newRow("id inside a text")
            << QByteArray("{\"result\":\"\\\"id\\\":5") << QByteArray("zz\"}") << qint64(-1);
        // The tail begins in the middle of a text, at a nesting depth it does not tell; the id 7
        // still has to be recognised as belonging to the outermost object.
        QTest::newRow("last member") << QByteArray("{\"result\":{\"t\":\"") << QByteArray("zz\"},\"id\":7}")
                                     << qint64(7);
        // Another member and a carriage return may follow the id at the end of the line.
        QTest::newRow("id then jsonrpc") << QByteArray("{\"result\":\"")
                                         << QByteArray("z\",\"id\":8,\"jsonrpc\":\"2.0\"}\r") << qint64(8);
        QTest::newRow("nested at the end")
            << QByteArray("{\"result\":\"") << QByteArray("z\",\"x\":{\"id\":9}}") << qint64(-1);
    }
    void readableIdOfOversizedLines()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        QFETCH(qint64, id);
        const auto found = MCPLineFramer::readableId({head, tail, 0});
        QCOMPARE(found.value_or(-1), id);
    }

private:
    // Optional, so that init() can build a new environment for each run and cleanup() can destroy
    // it before the next.
    std::optional<TestEnvironment> m_env;
};

// Supplies main() with a QCoreApplication, whose event loop the processes and timers need, but no
// GUI. The moc file is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TstMCPStdioClient)
#include "tst_MCPStdioClient.moc"
