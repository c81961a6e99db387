#include "agent/ToolRegistry.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScriptedHostResolver.h"
#include "support/TestEnvironment.h"
#include "tools/BuiltinTools.h"
#include "tools/WebSearchTool.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

// Reads a saved answer whole. A missing file ends the test program through qFatal, since an empty
// array would look like a parser error instead.
QByteArray fixture(const QString &name)
{
    // KESTRUNE_TEST_DATA_DIR has to be defined as a string literal, because it is joined to the
    // next literal at compile time.
    QFile file(QStringLiteral(KESTRUNE_TEST_DATA_DIR "/websearch/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QString lines(const QStringList &parts)
{
    return parts.join(u'\n');
}

// The fixture's results as listed for "qt coroutines" (the untitled one is dropped).
const QStringList braveEntries {
    "1. QCoro - Coroutines for Qt5 and Qt6\n   https://qcoro.dvratil.cz/ (March 1, 2024)\n"
    "   QCoro is a C++ library that provides coroutine support for Qt.",
    "2. C++20 coroutines and Qt\n   https://www.kdab.com/qt-and-cpp20-coroutines/\n"
    "   How to use C++20 coroutines with the Qt event loop &amp; signals.",
    "3. QFuture Class | Qt Core 6.7\n   https://doc.qt.io/qt-6/qfuture.html",
    "4. Coroutines in practice\n   https://example.net/coroutines?lang=en&page=2 (2 days ago)\n   Fifth result.",
};

// Ends in one line break. Tests that expect entries add another, which makes the blank line
// between header and list; with no entries the header stands alone.
QString braveHeader(const QString &query)
{
    return QStringLiteral("[UNTRUSTED]\nSearch: \"") + query + QStringLiteral("\" via Brave Search\n");
}

QString duckHeader(const QString &query)
{
    return QStringLiteral("[UNTRUSTED]\nSearch: \"") + query + QStringLiteral("\" via DuckDuckGo\n");
}

// The numbers run on over the results shown, so a skipped one leaves no gap in them. Titles and
// snippets show "&amp;" as text while the addresses carry a plain "&".
const QStringList duckEntries {
    "1. QCoro Core reference\n   https://qcoro.dvratil.cz/reference/core/\n   Coroutine support for Qt core types.",
    "2. Search with &amp; entity\n   https://example.com/search?q=qcoro&page=2\n   Second snippet &amp; more",
    "3. QFuture Class | Qt Core 6.7\n   https://doc.qt.io/qt-6/qfuture.html\n"
    "   The QFuture class represents the result of an asynchronous computation.",
    // The skipped ftp and untitled results keep their places, and the sixth result has no
    // snippet of its own: it shows the seventh's, and the seventh shows none.
    "4. Sixth result\n   https://sixth.example.org/\n   Seventh snippet",
    "5. Seventh result\n   https://seventh.example.org/",
};

// Has no [UNTRUSTED] line, unlike the two headers: this answer holds only the tool's own words and
// the query.
QString noResults(const QString &query)
{
    return QStringLiteral("No results found for \"") + query
        + QStringLiteral("\". Try a different query or use web_fetch to browse directly.");
}

} // namespace

// The registry and environment are made once and serve all the tests; the resolver, the server and
// the tool's configuration are renewed around each one.
class TestWebSearchTool : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;
    std::unique_ptr<ScriptedHostResolver::Installed> m_resolver;
    // Deleted by hand in cleanup(), so that its routes and recorded requests do not reach the next
    // test. Its port is part of the configured endpoints, which is why useKey() has to run after
    // it is made.
    LoopbackHttpServer *m_server = nullptr;
    ToolRegistry m_registry;

    // Two servers get the same host name and differ in port alone, which is enough to make them
    // different origins. keyStaysOnItsOrigin() builds on this.
    QString origin(const LoopbackHttpServer *server) const
    {
        return QStringLiteral("http://search.test:%1").arg(server->port());
    }

    // Sets the whole configuration anew, not the key alone. std::nullopt stands for no stored key,
    // and an empty string for a stored but blank one.
    void useKey(const std::optional<QString> &key)
    {
        WebSearchTool::Config config = WebSearchTool::Config::standard();
        config.braveEndpoint = origin(m_server) + QStringLiteral("/res/v1/web/search");
        config.duckDuckGoEndpoint = origin(m_server) + QStringLiteral("/html/");
        // The key is captured by value because the tool asks for it during a later call(), when
        // the reference passed to useKey() may no longer hold.
        config.loadKey = [key] { return key; };
        WebSearchTool::setConfig(config);
    }

    // Runs the tool the way the registry is given it, with the input as JSON text, and waits for
    // the task. Failures come back here as content that starts with "Error: ", not as exceptions;
    // only the static parsers throw to the test.
    QString call(const QJsonObject &input)
    {
        const QString json = QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact));
        return runTask(m_registry.execute(QStringLiteral("web_search"), QStringLiteral("t1"), json)).content;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_environment = std::make_unique<TestEnvironment>();
        m_registry = ToolRegistry(BuiltinTools::makeAll());
    }

    void init()
    {
        m_resolver = std::make_unique<ScriptedHostResolver::Installed>(
            ScriptedHostResolver::Table {
                {QStringLiteral("search.test"), {QStringLiteral("127.0.0.1")}},
            },
            QStringLiteral("search.test"));
        m_server = new LoopbackHttpServer(this);
        // No key is the starting point, so a test that does not call useKey() itself goes to
        // DuckDuckGo.
        useKey(std::nullopt);
    }

    void cleanup()
    {
        delete m_server;
        m_resolver.reset();
        // The endpoints set for this test name the port of the server just deleted, and a static
        // configuration would carry them on.
        WebSearchTool::setConfig(WebSearchTool::Config::standard());
    }

    void declaresItself()
    {
        const ToolPtr tool = m_registry.tool(QStringLiteral("web_search"));
        QVERIFY(tool);
        QVERIFY(!tool->requiresConfirmation());
        QVERIFY(tool->description().endsWith(QStringLiteral("use web_fetch to read the full content of any result.")));
        const ToolDefinition definition = tool->definition();
        QCOMPARE(definition.inputSchema.required, QStringList {QStringLiteral("query")});
        QCOMPARE(definition.inputSchema.properties.value(QStringLiteral("count")).type, QStringLiteral("integer"));
        QCOMPARE(definition.inputSchema.properties.value(QStringLiteral("count")).description,
            QStringLiteral("Number of results to return (default 10, max 20)"));
    }

    void parsesBraveAnswer_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        const QString header = braveHeader(QStringLiteral("qt coroutines"));
        QTest::newRow("all") << qint64(10) << header + u'\n' + lines(braveEntries);
        // The first three entries hold one without a title.
        QTest::newRow("first three") << qint64(3) << header + u'\n' + lines(braveEntries.mid(0, 2));
        // Zero still gives the header, where the DuckDuckGo parser answers the same count with its
        // "No results found" text.
        QTest::newRow("none") << qint64(0) << header;
    }

    void parsesBraveAnswer()
    {
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        QCOMPARE(WebSearchTool::braveResultText(
                     fixture(QStringLiteral("brave_web_search.json")), QStringLiteral("qt coroutines"), count),
            expected);
    }

    // Bodies that are no search answer, from a missing member to something that is not JSON. They
    // share one message, so the caller learns that the format is wrong but not where.
    void refusesOtherBraveShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no web") << QByteArray("{\"query\":{\"original\":\"x\"}}");
        QTest::newRow("web not an object") << QByteArray("{\"web\":[]}");
        QTest::newRow("no results") << QByteArray("{\"web\":{\"type\":\"search\"}}");
        QTest::newRow("results not an array") << QByteArray("{\"web\":{\"results\":{}}}");
        // One element of the wrong type fails the whole answer, while a result that merely lacks
        // its title is dropped and the others are kept.
        QTest::newRow("result not an object") << QByteArray("{\"web\":{\"results\":[1]}}");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("not json") << QByteArray("<html>rate limited</html>");
    }

    void refusesOtherBraveShapes()
    {
        QFETCH(QByteArray, body);
        try {
            WebSearchTool::braveResultText(body, QStringLiteral("x"), 10);
            // Reached only when the parser returned normally. QFAIL then ends the test function,
            // as a plain return would count as a pass.
            QFAIL("no error");
        } catch (const ToolError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Unexpected Brave Search response format"));
        }
    }

    void parsesDuckDuckGoPage_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        const QString header = duckHeader(QStringLiteral("qcoro"));
        QTest::newRow("all") << qint64(10) << header + u'\n' + lines(duckEntries);
        QTest::newRow("two") << qint64(2) << header + u'\n' + lines(duckEntries.mid(0, 2));
        // The fourth link is skipped but counted.
        QTest::newRow("four") << qint64(4) << header + u'\n' + lines(duckEntries.mid(0, 3));
        // With no entry to list the parser gives the "No results found" text instead of a bare
        // header.
        QTest::newRow("zero") << qint64(0) << noResults(QStringLiteral("qcoro"));
    }

    void parsesDuckDuckGoPage()
    {
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        QCOMPARE(WebSearchTool::duckDuckGoResultText(
                     fixture(QStringLiteral("duckduckgo_results.html")), QStringLiteral("qcoro"), count),
            expected);
    }

    void searchesBraveWithTheKey()
    {
        useKey(QStringLiteral("secret-key"));
        m_server->route("/res/v1/web/search",
            [](const auto &) { return Response::json(200, fixture(QStringLiteral("brave_web_search.json"))); });
        const QString query = QStringLiteral("c++ & rust?");
        // The count of 50 is lowered to 20, as the request target below shows. The fixture has
        // fewer results than that, so its four titled ones are all listed.
        QCOMPARE(call({{"query", query}, {"count", 50}}), braveHeader(query) + u'\n' + lines(braveEntries));

        QCOMPARE(m_server->requests().size(), 1);
        const LoopbackHttpServer::Request request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        // The query must arrive as one value: "+" is sent as %2B, since form decoding reads a bare
        // one as a space, "&" as %26, since it would start the next parameter, and "?" as %3F.
        QCOMPARE(request.target,
            QByteArray("/res/v1/web/search?q=c%2B%2B%20%26%20rust%3F&count=20&search_lang=en&text_decorations=false"));
        QCOMPARE(request.header("X-Subscription-Token"), QByteArray("secret-key"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Host"), QStringLiteral("search.test:%1").arg(m_server->port()).toLatin1());
    }

    void countIsReadAsAnInteger_data()
    {
        QTest::addColumn<QJsonValue>("count");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("absent") << QJsonValue() << QByteArray("count=10");
        QTest::newRow("text") << QJsonValue("5") << QByteArray("count=10");
        // A fraction is not rounded: 5.5 counts as no integer, and the default of 10 is sent.
        QTest::newRow("fraction") << QJsonValue(5.5) << QByteArray("count=10");
        // JSON has one number type, so a whole value held as a double is as good as an integer.
        QTest::newRow("whole double") << QJsonValue(5.0) << QByteArray("count=5");
        QTest::newRow("zero") << QJsonValue(0) << QByteArray("count=0");
        // Negative counts fall back to the default of 10 and are not raised to 0, while 0 itself
        // is passed on as asked.
        QTest::newRow("negative") << QJsonValue(-3) << QByteArray("count=10");
    }

    void countIsReadAsAnInteger()
    {
        QFETCH(QJsonValue, count);
        QFETCH(QByteArray, sent);
        useKey(QStringLiteral("k"));
        m_server->route(
            "/res/v1/web/search", [](const auto &) { return Response::json(200, "{\"web\":{\"results\":[]}}"); });
        QJsonObject input {{"query", "x"}};
        // The "absent" row carries a null QJsonValue. It is left out of the input altogether, so
        // that row tests a missing member and not a null one.
        if (!count.isUndefined() && !count.isNull())
            input.insert(QStringLiteral("count"), count);
        QCOMPARE(call(input), braveHeader(QStringLiteral("x")));
        // The "&" on both sides pins the whole number: "count=5" alone would also be found in
        // "count=50". It works because the count stands between two other parameters.
        QVERIFY(m_server->requests().first().target.contains("&" + sent + "&"));
    }

    void braveFailuresAreErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("401") << 401 << QByteArray("{\"type\":\"ErrorResponse\"}")
                             << "Error: Brave Search API error 401";
        QTest::newRow("429") << 429 << QByteArray("{}") << "Error: Brave Search API error 429";
        // The status is fine here, so the failure comes from the parser; for 401 and 429 the
        // status is reported and the body plays no part in the message.
        QTest::newRow("200 without web") << 200 << QByteArray("{\"type\":\"search\"}")
                                         << "Error: Unexpected Brave Search response format";
    }

    void braveFailuresAreErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        useKey(QStringLiteral("k"));
        // Status and body are captured by reference. They live until the test function ends, and
        // call() does not return before the answer is in.
        m_server->route("/res/v1/web/search", [&](const auto &) { return Response::json(status, body); });
        QCOMPARE(call({{"query", "x"}}), expected);
    }

    // The key goes along a redirect on Brave's own origin and nowhere else.
    void keyStaysOnItsOrigin()
    {
        useKey(QStringLiteral("secret-key"));
        // Listens on its own port under the same host name, so only the port tells the two origins
        // apart. A check of the host alone would let the key through.
        LoopbackHttpServer elsewhere;
        const QByteArray body = "{\"web\":{\"results\":[]}}";
        elsewhere.route("/landing", [&](const auto &) { return Response::json(200, body); });
        const QByteArray away = (origin(&elsewhere) + QStringLiteral("/landing")).toLatin1();
        m_server->route("/res/v1/web/search", [&](const auto &) {
            Response response = Response::text(302, "");
            // A relative Location stays on the server that sent it, so this first hop is the one
            // that may carry the key.
            response.headers.append({QByteArray("Location"), QByteArray("/moved?x=1")});
            return response;
        });
        m_server->route("/moved", [&](const auto &) {
            Response response = Response::text(307, "");
            // The full address of the second server: this hop leaves the origin, and the key has
            // to be dropped on the way.
            response.headers.append({QByteArray("Location"), away});
            return response;
        });

        QCOMPARE(call({{"query", "x"}}), braveHeader(QStringLiteral("x")));
        // The endpoint and /moved. The third request went to the other server.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests().at(1).target, QByteArray("/moved?x=1"));
        QCOMPARE(m_server->requests().at(1).header("X-Subscription-Token"), QByteArray("secret-key"));
        QCOMPARE(elsewhere.requests().size(), 1);
        QVERIFY(!elsewhere.requests().first().headers.contains("x-subscription-token"));
        // Only the key is held back. Ordinary headers still go along, so the other origin is asked
        // for JSON as well.
        QCOMPARE(elsewhere.requests().first().header("Accept"), QByteArray("application/json"));
    }

    void searchesDuckDuckGoWithoutAKey_data()
    {
        QTest::addColumn<bool>("hasKey");
        QTest::newRow("no key") << false;
        QTest::newRow("empty key") << true;
    }

    void searchesDuckDuckGoWithoutAKey()
    {
        QFETCH(bool, hasKey);
        // The second row holds a real optional with an empty string inside. The tool must look at
        // the text as well as at whether a key is there, or it would ask Brave with a blank token.
        useKey(hasKey ? std::optional<QString>(QString()) : std::nullopt);
        m_server->route("/html/", [](const auto &) {
            return Response::text(200, fixture(QStringLiteral("duckduckgo_results.html")), "text/html; charset=UTF-8");
        });
        QCOMPARE(call({{"query", "qcoro"}}), duckHeader(QStringLiteral("qcoro")) + u'\n' + lines(duckEntries));

        QCOMPARE(m_server->requests().size(), 1);
        const LoopbackHttpServer::Request request = m_server->requests().first();
        // DuckDuckGo is sent the query alone; the number of results is applied when the page is
        // parsed.
        QCOMPARE(request.target, QByteArray("/html/?q=qcoro"));
        QCOMPARE(request.header("User-Agent"),
            QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Safari/605.1.15"));
        QCOMPARE(request.header("Accept"), QByteArray("text/html,application/xhtml+xml"));
        QCOMPARE(request.header("Accept-Language"), QByteArray("en-US,en;q=0.9"));
        QVERIFY(!request.headers.contains("x-subscription-token"));
    }

    void duckDuckGoWithoutResults_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // Unlike Brave's, a failing status is not reported: the page is parsed like any other,
        // holds no result links, and reads as an empty search.
        QTest::newRow("error page") << 503 << QByteArray("<html><body>Service unavailable</body></html>")
                                    << noResults(QStringLiteral("rare words"));
        // The lone byte E9 is an accented e in Latin-1. In UTF-8 it would need continuation bytes,
        // and "<" follows, so decoding fails and the tool says so instead of showing a damaged
        // title.
        QTest::newRow("not utf-8") << 200 << QByteArray("<a class=\"result__a\" href=\"https://x/\">caf\xe9</a>")
                                   << "Error: Failed to decode DuckDuckGo response";
    }

    void duckDuckGoWithoutResults()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        m_server->route("/html/", [&](const auto &) { return Response::text(status, body, "text/html"); });
        QCOMPARE(call({{"query", "rare words"}}), expected);
        // Spaces go out as %20 rather than as "+".
        QCOMPARE(m_server->requests().first().target, QByteArray("/html/?q=rare%20words"));
    }

    // A refused hop is not followed: the redirect page holds no results.
    void duckDuckGoRedirectToLoopbackIsNotFollowed()
    {
        // The target is the very server that search.test leads to, but named by its loopback
        // address. Reached by the scripted name it answers; as a bare address in a redirect it is
        // refused.
        m_server->route("/html/", [this](const auto &) {
            Response response = Response::text(302, "Moved", "text/html");
            response.headers.append({QByteArray("Location"),
                QStringLiteral("http://127.0.0.1:%1/private").arg(m_server->port()).toLatin1()});
            return response;
        });
        QCOMPARE(call({{"query", "q"}}), noResults(QStringLiteral("q")));
        // The text alone could also come from an empty page at /private. The single request proves
        // that the hop was not made.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void refusesEmptyQuery_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::newRow("absent") << QJsonObject {};
        QTest::newRow("empty") << QJsonObject {{"query", ""}};
        // A number is not turned into text: 3 is treated as no query, not as a search for "3".
        QTest::newRow("number") << QJsonObject {{"query", 3}};
    }

    void refusesEmptyQuery()
    {
        QFETCH(QJsonObject, input);
        QCOMPARE(call(input), QStringLiteral("Error: Missing parameter: query"));
        // The query is checked before anything is sent, so a bad call costs no request.
        QVERIFY(m_server->requests().isEmpty());
    }
};

// Sockets and tasks need an event loop but no windows, so the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestWebSearchTool)
#include "tst_WebSearchTool.moc"
