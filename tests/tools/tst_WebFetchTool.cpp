/*
 * Drives the web_fetch tool through the registry against a real HTTP server on the loopback
 * interface, and compares the text the model would receive. Every test function and data row gets
 * its own server and resolver, so recorded requests start empty, and handlers have to be
 * registered before the fetch. Tests that need a status, a cut flag or an exception call
 * WebSession::fetch directly, because the tool turns those outcomes into text. Expected strings
 * with page addresses hold placeholders, filled in once the server's port is known.
 */
#include "core/Delay.h"
#include "agent/ToolRegistry.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScriptedHostResolver.h"
#include "support/TestEnvironment.h"
#include "tools/BuiltinTools.h"
#include "tools/WebFetchTool.h"
#include "tools/WebSession.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

// A missing fixture aborts the whole run through qFatal instead of failing one row, since data
// functions have no expected value to compare without it.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(KESTRUNE_TEST_DATA_DIR "/webfetch/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Leads each result that carries page content. Error sentences and the "No links found" answer
// come without it, so their rows leave it out.
const QString marker = QStringLiteral("[UNTRUSTED]\n");

} // namespace

class TestWebFetchTool : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;
    // Kept in a pointer so that init can install a resolver for each test and cleanup can remove
    // it again.
    std::unique_ptr<ScriptedHostResolver::Installed> m_resolver;
    // Null until init has run. Data functions run before init, so they must not call site() or
    // read the port.
    LoopbackHttpServer *m_server = nullptr;
    ToolRegistry m_registry;

    // "http://site.test:<port>" followed by `path`: the test server, reached through a name.
    QString site(const QString &path = QString()) const
    {
        return QStringLiteral("http://site.test:%1").arg(m_server->port()) + path;
    }

    // The tool's result as the model sees it ("Error: …" for a failure).
    QString call(const QJsonObject &input, CancellationToken cancel = {})
    {
        // The registry takes its input as JSON text, so the object is serialised here and the
        // tool's own parsing is part of what is tested.
        const QString json = QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact));
        return runTask(m_registry.execute(QStringLiteral("web_fetch"), QStringLiteral("t1"), json, cancel)).content;
    }

    QString fetch(const QString &path, const QString &extract = QString())
    {
        // An empty `extract` is left out of the input altogether, which makes those calls exercise
        // the tool's default mode.
        QJsonObject input {{QStringLiteral("url"), site(path)}};
        if (!extract.isEmpty())
            input.insert(QStringLiteral("extract"), extract);
        return call(input);
    }

    // Lists paths in the order the server received them, so redirect tests can check both which
    // hops were requested and which were not.
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto &request : m_server->requests())
            paths.append(QString::fromUtf8(request.path));
        return paths;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_environment = std::make_unique<TestEnvironment>();
        // Built once and shared by all tests; the server and the resolver are what change between
        // them.
        m_registry = ToolRegistry(BuiltinTools::makeAll());
    }

    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        // Both names resolve to non-public addresses, but only site.test is given the allowance,
        // so internal.test stays refused and can serve as a forbidden target.
        m_resolver = std::make_unique<ScriptedHostResolver::Installed>(
            ScriptedHostResolver::Table {
                {QStringLiteral("site.test"), {QStringLiteral("127.0.0.1")}},
                {QStringLiteral("internal.test"), {QStringLiteral("10.0.0.5")}},
            },
            QStringLiteral("site.test"));
        m_server = new LoopbackHttpServer(this);
    }

    void cleanup()
    {
        // Deleted here even though it has a parent, because the parent lives until the end of the
        // run and would keep every earlier server open.
        delete m_server;
        m_resolver.reset();
        // cleanup also runs after a failed test, so a shortened delay scale cannot leak into the
        // tests that follow.
        Delay::setScale(1.0);
    }

    void declaresItself()
    {
        const ToolPtr tool = m_registry.tool(QStringLiteral("web_fetch"));
        QVERIFY(tool);
        QVERIFY(!tool->requiresConfirmation());
        QVERIFY(tool->description().startsWith(QStringLiteral("Fetch the content of any URL.")));
        const ToolDefinition definition = tool->definition();
        QCOMPARE(definition.inputSchema.required, QStringList {QStringLiteral("url")});
        QCOMPARE(definition.inputSchema.properties.keys(), (QStringList {"extract", "url"}));
        QCOMPARE(definition.inputSchema.properties.value(QStringLiteral("extract")).description,
            QStringLiteral("What to extract: \"text\" (default, readable content), \"links\" (all hyperlinks), "
                           "\"raw\" (raw HTML/source)"));
    }

    // Each row gives a content type, a body and a mode, and the exact text expected. The modes
    // only matter for some content types: JSON is formatted the same way whatever is asked for.
    void shapesTheBody_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("extract");
        QTest::addColumn<QString>("expected"); // {URL} stands for the page's address

        const QByteArray article = fixture(QStringLiteral("article.html"));
        // The comparison is exact: the &amp; in the title and the &#x42; in the body are expected
        // literally, while the other text appears decoded.
        const QString articleText
            = QString::fromUtf8("URL: {URL}\nTitle: The &amp; Title\n\n## News\nTom & Jerry\n"
                                "\u2022 One\n\u2022 Two\nSee Docs [/docs] and A&#x42; <tag> \u2026");
        QTest::newRow("readable text") << QByteArray("text/html; charset=utf-8") << article << QString()
                                       << marker + articleText;
        // An unrecognised mode is no error; it falls back to readable text. The next row shows
        // that mode names are case-sensitive, since "Links" is treated as unknown too.
        QTest::newRow("unknown extract reads as text")
            << QByteArray("text/html") << article << QStringLiteral("summary") << marker + articleText;
        QTest::newRow("Links is no links request")
            << QByteArray("text/html") << article << QStringLiteral("Links") << marker + articleText;
        QTest::newRow("raw") << QByteArray("text/html") << article << QStringLiteral("raw")
                             << marker + QString::fromUtf8(article);
        QTest::newRow("no title") << QByteArray("text/html") << QByteArray("<p>Hello<br>world</p>") << QString()
                                  << marker + QStringLiteral("URL: {URL}\n\nHello\nworld");
        // A body served as text/plain is still read as HTML when it begins with a doctype. In the
        // next row a newline comes before the tag, and the body is passed on untouched.
        QTest::newRow("text/plain starting with a doctype is html")
            << QByteArray("text/plain") << QByteArray("<!doctype html><p>A &amp; B</p>") << QString()
            << marker + QStringLiteral("URL: {URL}\n\nA & B");
        QTest::newRow("text/plain with a blank line before <html> is raw")
            << QByteArray("text/plain") << QByteArray("\n<html><p>x</p></html>") << QString()
            << marker + QStringLiteral("\n<html><p>x</p></html>");

        // Keys come out in alphabetical order with four spaces per level, although the body sends
        // b, c, a and z before y.
        const QString pretty = QStringLiteral("{\n    \"a\": [\n        true,\n        null\n    ],\n    \"b\": 1,\n"
                                              "    \"c\": {\n        \"y\": 2,\n        \"z\": \"x\"\n    }\n}");
        const QByteArray json = "{\"b\":1,\"c\":{\"z\":\"x\",\"y\":2},\"a\":[true,null]}";
        QTest::newRow("json pretty and sorted")
            << QByteArray("application/json; charset=utf-8") << json << QString() << marker + pretty;
        QTest::newRow("json even when raw")
            << QByteArray("application/json") << json << QStringLiteral("raw") << marker + pretty;
        // A type ending in +json is handled as JSON as well, and the links mode is ignored for it.
        QTest::newRow("json even when links")
            << QByteArray("application/problem+json") << json << QStringLiteral("links") << marker + pretty;
        // A lone number is passed through unformatted, and so is JSON that does not parse; neither
        // gives an error.
        QTest::newRow("json bare number stays as sent")
            << QByteArray("application/json") << QByteArray("42") << QString() << marker + QStringLiteral("42");
        QTest::newRow("broken json stays as sent") << QByteArray("application/json") << QByteArray("{\"a\":")
                                                   << QString() << marker + QStringLiteral("{\"a\":");

        QTest::newRow("latin-1 charset") << QByteArray("text/plain; charset=ISO-8859-1") << QByteArray("caf\xe9")
                                         << QString() << marker + QString::fromUtf8("caf\u00e9");
        QTest::newRow("utf-8") << QByteArray("text/plain") << QByteArray("caf\xc3\xa9 \xe2\x82\xac") << QString()
                               << marker + QString::fromUtf8("caf\u00e9 \u20ac");
        // c3 a9 is a complete UTF-8 sequence but the last c3 has no second byte, so the whole body
        // is reread as Latin-1 and each byte becomes one character: c3, a9, c3 give U+00C3,
        // U+00A9, U+00C3.
        QTest::newRow("unfinished utf-8 sequence falls back to latin-1")
            << QByteArray("text/plain") << QByteArray("caf\xc3\xa9\xc3") << QString()
            << marker + QString::fromUtf8("caf\u00c3\u00a9\u00c3");
        // Bytes e9 and a3 mean the same characters in windows-1252 and Latin-1, so the fallback
        // gives the right text for this declared charset.
        QTest::newRow("not utf-8 falls back to latin-1")
            << QByteArray("text/plain; charset=windows-1252") << QByteArray("caf\xe9 \xa3") << QString()
            << marker + QString::fromUtf8("caf\u00e9 \u00a3");
        QTest::newRow("latin-1 html title and text")
            << QByteArray("text/html; charset=iso-8859-1")
            << QByteArray("<head><title>Caf\xe9</title></head><p>M\xfcnchen</p>") << QString()
            << marker + QString::fromUtf8("URL: {URL}\nTitle: Caf\u00e9\n\nM\u00fcnchen");

        // The page is served from /dir/page, so a relative link such as other.html resolves below
        // /dir/, while links from the root resolve against the origin.
        const QString links = QStringLiteral("- Example A: https://example.com/a\n- Upper: {ORIGIN}/upper\n"
                                             "- CDN: https://cdn.example.com/x\n- Other page: {ORIGIN}/dir/other.html\n"
                                             "- Up: {ORIGIN}/up");
        QTest::newRow("links") << QByteArray("text/html") << fixture(QStringLiteral("links.html"))
                               << QStringLiteral("links") << marker + links;
        // A link to a fragment of the same page does not count as a link, so the list is empty and
        // the fixed sentence is returned.
        QTest::newRow("links: none") << QByteArray("text/html") << QByteArray("<a href=\"#x\">Top</a><p>No links</p>")
                                     << QStringLiteral("links") << QStringLiteral("No links found on {URL}");
        QTest::newRow("links: upper-case tags are only text in text mode")
            << QByteArray("text/html") << QByteArray("<A HREF=\"/x\">Upper</A>") << QString()
            << marker + QStringLiteral("URL: {URL}\n\nUpper");
    }

    void shapesTheBody()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, extract);
        QFETCH(QString, expected);
        // The handler captures locals by reference. That holds because the fetch below finishes
        // before this function returns.
        m_server->route("/dir/page", [&](const auto &) { return Response::text(200, body, contentType); });

        const QString page = site(QStringLiteral("/dir/page"));
        // {URL} is the page's full address and {ORIGIN} the server without a path; both contain a
        // port that the data function could not know.
        expected.replace(QStringLiteral("{URL}"), page).replace(QStringLiteral("{ORIGIN}"), site());
        QCOMPARE(fetch(QStringLiteral("/dir/page"), extract), expected);
    }

    void sendsBrowserHeadersToTheNamedHost()
    {
        m_server->route("/page", [](const auto &) { return Response::text(200, "ok"); });
        QCOMPARE(fetch(QStringLiteral("/page")), marker + QStringLiteral("ok"));
        // Exactly one request may arrive, so an extra probe or a retry would fail here.
        QCOMPARE(m_server->requests().size(), 1);
        const LoopbackHttpServer::Request request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Host"), QStringLiteral("site.test:%1").arg(m_server->port()).toLatin1());
        QCOMPARE(request.header("User-Agent"),
            QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                       "Version/17.0 Safari/605.1.15"));
        QCOMPARE(
            request.header("Accept"), QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
        QCOMPARE(request.header("Accept-Language"), QByteArray("en-US,en;q=0.9"));
    }

    void statusesBecomeSentences_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("403") << 403
                             << "Error: Access forbidden (403). The page requires authentication or blocks automated "
                                "access.";
        QTest::newRow("429") << 429 << "Error: Rate limited (429). Wait a moment before retrying this URL.";
        QTest::newRow("404") << 404
                             << "Error: Page not found (404). The URL may be incorrect or the page may have been "
                                "removed.";
        QTest::newRow("500") << 500
                             << "Error: Server error (500). The website may be temporarily down. Try again later.";
        // Server errors share one sentence with the code filled in, unlike 403, 404 and 429, which
        // have their own.
        QTest::newRow("503") << 503
                             << "Error: Server error (503). The website may be temporarily down. Try again later.";
        // Codes without a sentence of their own show the number and reason phrase. That includes
        // 304, which is no 4xx or 5xx code but still brings no page.
        QTest::newRow("401") << 401 << QString::fromUtf8("Error: HTTP 401 \u2014 Unauthorized");
        QTest::newRow("410") << 410 << QString::fromUtf8("Error: HTTP 410 \u2014 Gone");
        QTest::newRow("304") << 304 << QString::fromUtf8("Error: HTTP 304 \u2014 Not Modified");
    }

    void statusesBecomeSentences()
    {
        QFETCH(int, status);
        QFETCH(QString, expected);
        // The error responses have an HTML body too; the exact comparison proves that none of it
        // reaches the model.
        m_server->route("/page", [status](const auto &) { return Response::text(status, "<p>body</p>"); });
        QCOMPARE(fetch(QStringLiteral("/page")), expected);
    }

    void refusesBadInput_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("expected");
        const QString missing = QString::fromUtf8("Error: Missing parameter: url \u2014 must be a valid URL");
        QTest::newRow("absent") << QJsonObject {} << missing;
        // A number is not converted to text; a wrong type, an empty string and an absent key all
        // give the same message.
        QTest::newRow("number") << QJsonObject {{"url", 5}} << missing;
        QTest::newRow("empty") << QJsonObject {{"url", ""}} << missing;
        // A space in the host makes the QUrl invalid, so it is reported like a missing parameter.
        // The next row parses as a relative URL and only fails at the scheme check.
        QTest::newRow("unparsable") << QJsonObject {{"url", "http://exa mple.com/"}} << missing;
        QTest::newRow("no scheme") << QJsonObject {{"url", "example.com"}}
                                   << "Error: URL scheme '' is not allowed. Only http and https are permitted.";
        QTest::newRow("loopback literal") << QJsonObject {{"url", "http://127.0.0.1:8766/health"}}
                                          << "Error: Fetching '127.0.0.1' is not allowed (loopback/private address).";
        QTest::newRow("name resolving to a private address")
            << QJsonObject {{"url", "https://internal.test/"}}
            << "Error: Fetching 'internal.test' is not allowed (loopback/private address).";
        QTest::newRow("unknown name") << QJsonObject {{"url", "https://nowhere.test/"}}
                                      << "Error: A server with the specified hostname could not be found.";
    }

    void refusesBadInput()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, expected);
        QCOMPARE(call(input), expected);
    }

    // Each hop is checked before it is followed; a refused hop leaves the redirect as the answer.
    void followsOnlySafeRedirects_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("paths"); // requested, in order

        // "dir/page" relative to /start gives /dir/page. The link "docs" is then resolved against
        // that final address, giving /dir/docs; resolving against the start would give /docs.
        QTest::newRow("relative, then relative links against the final address")
            << "/start" << marker + QStringLiteral("- Docs: {ORIGIN}/dir/docs") << QStringList {"/start", "/dir/page"};
        // The target is never requested: the path list holds only the first hop, and the
        // redirect's own status becomes the error.
        QTest::newRow("to 127.0.0.1") << "/to-loopback" << QString::fromUtf8("Error: HTTP 302 \u2014 Found")
                                      << QStringList {"/to-loopback"};
        QTest::newRow("to a name resolving to 10.0.0.5")
            << "/to-private" << QString::fromUtf8("Error: HTTP 301 \u2014 Moved Permanently")
            << QStringList {"/to-private"};
        QTest::newRow("to ftp") << "/to-ftp" << QString::fromUtf8("Error: HTTP 307 \u2014 Temporary Redirect")
                                << QStringList {"/to-ftp"};
        // Counts down from /hop/10 to /hop/0, which is eleven requests joined by ten redirects,
        // the most that are followed.
        QStringList tenHops;
        for (int n = 10; n >= 0; --n)
            tenHops.append(QStringLiteral("/hop/%1").arg(n));
        QTest::newRow("ten hops") << "/hop/10" << marker + QStringLiteral("- Docs: {ORIGIN}/docs") << tenHops;
        // Becomes /hop/11 down to /hop/1: ten redirects are followed, and the eleventh, from
        // /hop/1 to /hop/0, ends the fetch. The last entry is therefore removed.
        QStringList elevenHops {QStringLiteral("/hop/11")};
        elevenHops += tenHops;
        elevenHops.removeLast();
        QTest::newRow("eleven hops") << "/hop/11" << QStringLiteral("Error: too many HTTP redirects") << elevenHops;
    }

    void followsOnlySafeRedirects()
    {
        QFETCH(QString, start);
        QFETCH(QString, expected);
        QFETCH(QStringList, paths);
        const auto redirect = [](int status, const QByteArray &location) {
            Response response = Response::text(status, "moved");
            response.headers.append({QByteArray("Location"), location});
            return response;
        };
        // Points at this same server by its literal address, where /dir/page does exist. Following
        // the redirect would succeed and show up in both the result and the path list.
        const QByteArray loopback = QStringLiteral("http://127.0.0.1:%1/dir/page").arg(m_server->port()).toLatin1();
        m_server->setFallback([&](const LoopbackHttpServer::Request &request) {
            const QByteArray &path = request.path;
            if (path == "/start")
                return redirect(302, "dir/page");
            if (path == "/dir/page")
                return Response::text(200, "<a href=\"docs\">Docs</a>", "text/html");
            if (path == "/to-loopback")
                return redirect(302, loopback);
            if (path == "/to-private")
                return redirect(301, "http://internal.test/dir/page");
            if (path == "/to-ftp")
                return redirect(307, "ftp://site.test/dir/page");
            // Must come before the prefix test below, which would otherwise send /hop/0 on to
            // /hop/-1.
            if (path == "/hop/0")
                return Response::text(200, "<a href=\"/docs\">Docs</a>", "text/html");
            // Skips the five characters of "/hop/" and lowers the number by one, so /hop/10
            // redirects to /hop/9.
            if (path.startsWith("/hop/"))
                return redirect(303, "/hop/" + QByteArray::number(path.mid(5).toInt() - 1));
            return Response::text(404, "none");
        });
        expected.replace(QStringLiteral("{ORIGIN}"), site());
        QCOMPARE(fetch(start, QStringLiteral("links")), expected);
        QCOMPARE(requestedPaths(), paths);
    }

    void capsTheBodyAtTenMebibytes_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("filler");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("expectedEnd");

        // The filler is blank, so the page passes the size limit while its readable text stays
        // short; only the page-size notice can tell the reader that something is missing.
        QTest::newRow("short text of a long page says it was cut")
            << QByteArray("text/html") << QByteArray("<p>Short</p>") << QByteArray(" ")
            << marker + QStringLiteral("URL: {URL}\n\nShort")
            << QStringLiteral("Short\n\n[Content truncated: the page is larger than 10 MiB]");
        // Here both limits are exceeded, the bytes and the 60000 characters, and the result names
        // only the second.
        QTest::newRow("long text names the character cut only")
            << QByteArray("text/plain") << QByteArray("a") << QByteArray("b") << marker + QStringLiteral("abbb")
            << QStringLiteral("bbb\n\n[Content truncated at 60000 characters]");
        // The cut falls inside a two-byte sequence; the page must not turn into Latin-1.
        QTest::newRow("cut inside a utf-8 sequence")
            << QByteArray("text/plain") << QByteArray("a") << QByteArray("\xc3\xa9")
            << marker + QString::fromUtf8("a\u00e9\u00e9")
            << QString::fromUtf8("\u00e9\u00e9\n\n[Content truncated at 60000 characters]");
    }

    void capsTheBodyAtTenMebibytes()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, filler);
        QFETCH(QString, expectedStart);
        QFETCH(QString, expectedEnd);

        QList<QByteArray> pieces {head};
        // Every piece is exactly one mebibyte: 1048576 one-byte fillers, or 524288 of the two-byte
        // one. The single byte in front of the two-byte fillers shifts each sequence to an odd
        // offset, so a cut at 10485760 bytes splits one.
        const QByteArray mebibyte = filler.repeated((1 << 20) / filler.size());
        // Eleven mebibytes plus the head leave more than one mebibyte beyond the limit.
        for (int i = 0; i < 11; ++i)
            pieces.append(mebibyte);
        m_server->route("/big", [&](const auto &) { return Response::inPieces(200, contentType, pieces, 0); });

        const QString result = fetch(QStringLiteral("/big"));
        expectedStart.replace(QStringLiteral("{URL}"), site(QStringLiteral("/big")));
        QVERIFY2(result.startsWith(expectedStart), qPrintable(result.left(200)));
        QVERIFY2(result.endsWith(expectedEnd), qPrintable(result.right(200)));
        // Leaves room for 60000 characters, the marker and the notice, but not for an uncut body.
        QVERIFY(result.size() < 70000);
    }

    void bodyCutStopsTheTransfer()
    {
        QList<QByteArray> pieces;
        for (int i = 0; i < 11; ++i)
            pieces.append(QByteArray(1 << 20, 'x'));
        m_server->route("/big", [&](const auto &) { return Response::inPieces(200, "text/plain", pieces, 0); });
        WebRequest request;
        request.url = QUrl(site(QStringLiteral("/big")));
        // Uses the tool's own limit, so this test follows if the constant changes.
        request.maxBodyBytes = WebFetchTool::maxBodyBytes;
        const WebResponse response = runTask(WebSession::fetch(request, {}));
        QCOMPARE(response.status, 200);
        // A cut body is still a successful response: the status stays 200 and nothing is thrown.
        // Only this flag tells the caller, and the size must match the limit exactly, not a piece
        // boundary.
        QVERIFY(response.bodyCut);
        QCOMPARE(response.body.size(), WebFetchTool::maxBodyBytes);
    }

    void silentServerTimesOut()
    {
        // Shrinks delays to a thousandth so that the timeout comes quickly. It has to be set
        // before the fetch starts; cleanup restores it.
        Delay::setScale(0.001);
        m_server->route("/silent", [](const auto &) { return Response::silence(); });
        QCOMPARE(fetch(QStringLiteral("/silent")), QStringLiteral("Error: The request timed out."));
    }

    void cancelStopsTheRequest()
    {
        m_server->route("/silent", [](const auto &) { return Response::silence(); });
        CancellationToken cancel;
        // Cancelling from the server's signal makes sure the request has already arrived, so this
        // covers a transfer in progress and not one stopped before it began. The lambda holds a
        // copy of the token, so copies must share their cancelled state.
        connect(m_server, &LoopbackHttpServer::requestReceived, this, [cancel] { cancel.cancel(); });
        WebRequest request;
        request.url = QUrl(site(QStringLiteral("/silent")));
        QVERIFY_THROWS_EXCEPTION(NetworkError, runTask(WebSession::fetch(request, cancel), 5000));
    }

    void closedPortIsAConnectionError()
    {
        // Listening without a port lets the system choose a free one. Closing the socket then
        // leaves a port number on which nothing of this test listens.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        // Goes through site.test because the loopback literal would be refused before any
        // connection was tried, and the error would be a different one.
        QCOMPARE(call({{"url", QStringLiteral("http://site.test:%1/").arg(port)}}),
            QStringLiteral("Error: Could not connect to the server."));
    }
};

QTEST_GUILESS_MAIN(TestWebFetchTool)
#include "tst_WebFetchTool.moc"
