/*
 * Runs the browser daemon client against small HTTP servers on the loopback address and checks how
 * it picks a server, what it sends and how it reads answers and failures. The client's
 * configuration, cached address and token are static, so they outlive a test: init() clears the
 * cache and the token, and cleanup() puts the standard configuration back. A test names its
 * servers with useServers(), which replaces the whole configuration, and then adjusts single
 * fields where it needs to. Resolving fills the cache, which decides where a later request goes.
 */
#include "core/Delay.h"
#include "core/Tool.h"
#include "net/LoopbackHttp.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"
#include "tools/BrowserDaemonClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

// Runs the task to its end and returns the message of the exception it throws. A task that
// succeeds gives a marker text instead, so a comparison with the expected failure then fails and
// shows why.
template <typename T> QString failureText(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no failure>");
}

// A port on which nothing listens: connections are refused.
quint16 refusedPort()
{
    // Port 0 lets the system pick a free port; the server closes when the function returns, so the
    // number then names a port without a listener.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString base(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

int healthProbes(const LoopbackHttpServer &server)
{
    // requests() keeps adding up over a test, so the count covers the server's whole life, not the
    // last call.
    int count = 0;
    for (const auto &request : server.requests())
        count += request.path == "/health" ? 1 : 0;
    return count;
}

// Socket tables that say who owns which port, for the owner check.
void writeSocketTables(const QString &dir, const QList<QPair<quint16, uint>> &listeners)
{
    QByteArray tcp
        = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    for (const auto &[port, uid] : listeners) {
        const quint8 loopback[4] = {127, 0, 0, 1};
        quint32 word;
        std::memcpy(&word, loopback, 4);
        tcp += "   0: " + QByteArray::number(word, 16).rightJustified(8, '0').toUpper() + ':'
            + QByteArray::number(port, 16).rightJustified(4, '0').toUpper()
            + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid)
            + " 0 1 1 0 100 0 0 10 0\n";
    }
    QFile f4(dir + QStringLiteral("/tcp"));
    f4.open(QIODevice::WriteOnly);
    f4.write(tcp);
    // Left empty, so both tables exist and the listeners stand in the IPv4 one alone. The files
    // are flushed and closed when the function returns, before the client reads them.
    QFile f6(dir + QStringLiteral("/tcp6"));
    f6.open(QIODevice::WriteOnly);
}

} // namespace

class TestBrowserDaemonClient : public QObject {
    Q_OBJECT

    // Quillet's stand-in first, then the daemon's, like the real candidates.
    void useServers(const QString &quillet, const QString &daemon,
        std::chrono::milliseconds probeTimeout = std::chrono::milliseconds(2000))
    {
        // Starts from the standard configuration and replaces the current one whole, so a test
        // that changes another field must do it after this call.
        BrowserDaemonClient::Config config = BrowserDaemonClient::Config::standard();
        config.candidates = {quillet, daemon};
        config.daemonBase = daemon;
        config.probeTimeout = probeTimeout;
        config.cachedProbeTimeout = probeTimeout;
        BrowserDaemonClient::setConfig(config);
    }

    static void answerHealth(LoopbackHttpServer &server, int status = 200)
    {
        // The status is captured by value, as the handler runs after this function has returned. A
        // second call for the same server changes its answer, which lets a test turn a healthy
        // server into a failing one.
        server.route("/health", [status](const auto &) { return Response::json(status, "{\"status\":\"ok\"}"); });
    }

private Q_SLOTS:
    void initTestCase() { Delay::setScale(0.001); }

    void init()
    {
        // A cached address would send the next test to a server that is gone, and a leftover token
        // would add a header.
        BrowserDaemonClient::clearCachedBaseURL();
        BrowserDaemonClient::setDaemonToken(QString());
    }

    // Runs after a failed test as well, so its servers and timeouts do not reach the next one.
    void cleanup() { BrowserDaemonClient::setConfig(BrowserDaemonClient::Config::standard()); }

    void noServerAnswersAfterFiveProbesOfEach_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("refused") << QStringLiteral("refused");
        QTest::newRow("silent") << QStringLiteral("silent");
        QTest::newRow("status 503") << QStringLiteral("503");
    }

    void noServerAnswersAfterFiveProbesOfEach()
    {
        QFETCH(QString, kind);
        // Declared outside the branches so that they live until the resolve below has ended.
        QTcpServer silentA, silentB; // accept connections but never answer
        LoopbackHttpServer busyA, busyB;
        if (kind == QLatin1String("refused")) {
            useServers(base(refusedPort()), base(refusedPort()));
        } else if (kind == QLatin1String("silent")) {
            QVERIFY(silentA.listen(QHostAddress::LocalHost, 0) && silentB.listen(QHostAddress::LocalHost, 0));
            // Here each probe runs into its timeout. Ten probes at the default 2000 ms would take
            // 20 seconds in a row; at 30 ms they take 0.3.
            useServers(base(silentA.serverPort()), base(silentB.serverPort()), std::chrono::milliseconds(30));
        } else {
            answerHealth(busyA, 503);
            answerHealth(busyB, 503);
            useServers(busyA.baseUrl(), busyB.baseUrl());
        }
        QCOMPARE(failureText(BrowserDaemonClient::resolveDaemonURL()), BrowserDaemonClient::notReachableText());
        QVERIFY(!BrowserDaemonClient::cachedBaseURL());
        if (kind == QLatin1String("503")) {
            QCOMPARE(healthProbes(busyA), 5);
            QCOMPARE(healthProbes(busyB), 5);
        }
    }

    void onlyTheDaemonRunning()
    {
        LoopbackHttpServer quillet, daemon;
        answerHealth(quillet, 404);
        answerHealth(daemon);
        useServers(quillet.baseUrl(), daemon.baseUrl());
        QCOMPARE(runTask(BrowserDaemonClient::resolveDaemonURL()), daemon.baseUrl());
        // Five against one shows the order: the first candidate uses up its probes before the
        // second is asked. If the candidates took turns, quillet would have been asked just once.
        QCOMPARE(healthProbes(quillet), 5);
        QCOMPARE(healthProbes(daemon), 1);
        QCOMPARE(BrowserDaemonClient::cachedBaseURL(), std::optional<QString>(daemon.baseUrl()));

        // The next call probes only the cached address, once, with no headers of its own.
        QCOMPARE(runTask(BrowserDaemonClient::resolveDaemonURL()), daemon.baseUrl());
        QCOMPARE(healthProbes(quillet), 5);
        QCOMPARE(healthProbes(daemon), 2);
        QVERIFY(daemon.requests().last().header("X-Agent").isEmpty());
        QVERIFY(daemon.requests().last().header(BrowserDaemonClient::tokenHeader).isEmpty());
    }

    void quilletWinsWhenBothRun()
    {
        LoopbackHttpServer quillet, daemon;
        answerHealth(quillet);
        answerHealth(daemon);
        useServers(quillet.baseUrl(), daemon.baseUrl());
        QCOMPARE(runTask(BrowserDaemonClient::resolveDaemonURL()), quillet.baseUrl());
        QCOMPARE(BrowserDaemonClient::cachedBaseURL(), std::optional<QString>(quillet.baseUrl()));
        QCOMPARE(healthProbes(daemon), 0);
    }

    void aCachedServerThatFailsIsForgotten()
    {
        LoopbackHttpServer quillet, daemon;
        answerHealth(quillet);
        answerHealth(daemon);
        useServers(quillet.baseUrl(), daemon.baseUrl());
        QCOMPARE(runTask(BrowserDaemonClient::resolveDaemonURL()), quillet.baseUrl());

        answerHealth(quillet, 503);
        QCOMPARE(runTask(BrowserDaemonClient::resolveDaemonURL()), daemon.baseUrl());
        // One probe of the cached address, then the candidates from the first.
        QCOMPARE(healthProbes(quillet), 1 + 1 + 5);
        QCOMPARE(BrowserDaemonClient::cachedBaseURL(), std::optional<QString>(daemon.baseUrl()));

        BrowserDaemonClient::clearCachedBaseURL();
        QVERIFY(!BrowserDaemonClient::cachedBaseURL());
    }

    void anotherUsersServerIsNotTrusted()
    {
        LoopbackHttpServer squatter, daemon;
        answerHealth(squatter);
        answerHealth(daemon);
        QTemporaryDir tables;
        // Any user id other than the test's own will do for the first port, hence the + 1; the
        // daemon's port gets the real one.
        writeSocketTables(tables.path(), {{squatter.port(), ::getuid() + 1}, {daemon.port(), ::getuid()}});
        useServers(squatter.baseUrl(), daemon.baseUrl());
        // Read back after useServers(), which would otherwise put the table directory back to the
        // standard one.
        BrowserDaemonClient::Config config = BrowserDaemonClient::config();
        config.procNetDirectory = tables.path();
        BrowserDaemonClient::setConfig(config);
        QCOMPARE(runTask(BrowserDaemonClient::resolveDaemonURL()), daemon.baseUrl());
        // The five probes still arrive: the owner check makes the answers not count, it does not
        // keep the requests from being sent.
        QCOMPARE(healthProbes(squatter), 5);
    }

    void postSendsJsonWithItsHeaders()
    {
        LoopbackHttpServer quillet, daemon;
        for (LoopbackHttpServer *server : {&quillet, &daemon})
            server->route("/act", [](const auto &) { return Response::json(200, "{\"ok\":true}"); });
        useServers(quillet.baseUrl(), daemon.baseUrl());
        BrowserDaemonClient::setDaemonToken(QStringLiteral("secret-token"));

        QJsonObject body;
        body.insert(
            QStringLiteral("actions"), QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("click")}}});
        // Nothing cached: the daemon's address, with its token.
        const QJsonObject reply = runTask(BrowserDaemonClient::postToDaemon(QStringLiteral("/act"), body));
        QCOMPARE(reply.value(QLatin1String("ok")).toBool(), true);
        const auto request = daemon.requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/act"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("X-Agent"), QByteArray("Kestrune"));
        QCOMPARE(request.header(BrowserDaemonClient::tokenHeader), QByteArray("secret-token"));
        QCOMPARE(request.body, QByteArray(R"({"actions":[{"type":"click"}]})"));

        // Quillet gets the requests once it answered, but never the daemon's token.
        answerHealth(quillet);
        // Resolving puts quillet's address in the cache, and the next post follows the cache
        // instead of going to the daemon's address.
        runTask(BrowserDaemonClient::resolveDaemonURL());
        runTask(BrowserDaemonClient::postToDaemon(QStringLiteral("/act"), body));
        QCOMPARE(quillet.requests().last().path, QByteArray("/act"));
        QCOMPARE(quillet.requests().last().header("X-Agent"), QByteArray("Kestrune"));
        QVERIFY(quillet.requests().last().header(BrowserDaemonClient::tokenHeader).isEmpty());
    }

    void postReadsTheAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("expected"); // the failure text, or the object as compact JSON

        // With no category its place stays empty, which leaves two spaces before the status.
        QTest::newRow("500 with error, no category")
            << 500 << QByteArray(R"({"error":"boom"})") << QByteArray("application/json")
            << QStringLiteral("Browser daemon  (500): boom");
        QTest::newRow("400 with category")
            << 400 << QByteArray(R"({"error":"bad url","category":"validation"})") << QByteArray("application/json")
            << QStringLiteral("Browser daemon validation (400): bad url");
        QTest::newRow("404 plain text") << 404 << QByteArray("not here") << QByteArray("text/plain")
                                        << QStringLiteral("Browser daemon  (404): not here");
        // The error is a number, not text, so the raw body is shown in its place, while the
        // category is still used.
        QTest::newRow("error not text") << 502 << QByteArray(R"({"error":5,"category":"x"})")
                                        << QByteArray("application/json")
                                        << QString::fromUtf8(R"(Browser daemon x (502): {"error":5,"category":"x"})");
        QTest::newRow("not UTF-8") << 500 << QByteArray("\xff\xfe\xfd") << QByteArray("application/octet-stream")
                                   << QStringLiteral("Browser daemon  (500): unknown error");
        // The byte C3 opens a two-byte character that never ends, so the body is not valid UTF-8
        // and even its readable part is not shown.
        QTest::newRow("cut mid-character") << 500 << QByteArray("bad \xc3") << QByteArray("text/plain")
                                           << QStringLiteral("Browser daemon  (500): unknown error");
        // On a success status, a body that is not a JSON object gives an empty object and no
        // failure.
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << QByteArray("text/html") << QStringLiteral("{}");
        QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << QByteArray("application/json")
                                   << QStringLiteral("{}");
        // 16 * 1024 * 1024 + 1 = 16777217 bytes, one more than the limit allows.
        QTest::newRow("answer over 16 MiB")
            << 200 << QByteArray(16 * 1024 * 1024 + 1, ' ') << QByteArray("application/json")
            << QStringLiteral("The browser daemon's answer exceeded the 16 MiB limit.");
        QTest::newRow("302 object") << 302 << QByteArray(R"({"a":1})") << QByteArray("application/json")
                                    << QString::fromUtf8(R"({"a":1})");
    }

    void postReadsTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, expected);
        LoopbackHttpServer daemon;
        daemon.route("/navigate", [&](const auto &) { return Response::text(status, body, contentType); });
        // Nothing is cached, so the post goes straight to daemonBase; the refused first candidate
        // plays no part.
        useServers(base(refusedPort()), daemon.baseUrl());
        // The expected value picks the branch: an opening brace means a reply object, other text a
        // failure message.
        if (expected.startsWith(u'{')) {
            const QJsonObject reply = runTask(BrowserDaemonClient::postToDaemon(QStringLiteral("/navigate"), {}));
            QCOMPARE(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)), expected);
        } else {
            QCOMPARE(failureText(BrowserDaemonClient::postToDaemon(QStringLiteral("/navigate"), {})), expected);
        }
    }

    void getReadsText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QByteArray exact(60000, 'a');
        QTest::newRow("60000 characters") << 200 << exact << QString::fromUtf8(exact);
        // The limit is 60000: the first 60000 characters stay, the b goes and the mark is added
        // after them.
        QTest::newRow("60001 characters")
            << 200 << exact + 'b' << QString::fromUtf8(exact) + QStringLiteral("\n[truncated]");
        // Characters, not bytes or code units: 60000 accented letters of two code points each.
        const QByteArray accented = QString(QStringLiteral("e\u0301")).repeated(60000).toUtf8();
        // Each letter is two code units and three bytes, so this is 120000 units and 180000 bytes,
        // yet it counts as 60000 characters and comes back whole.
        QTest::newRow("60000 clusters") << 200 << accented << QString::fromUtf8(accented);
        // On success undecodable bytes give an empty text; with an error status, as in the last
        // row, they give the unknown error message.
        QTest::newRow("not UTF-8") << 200 << QByteArray("\xff\xfe") << QString();
        QTest::newRow("error") << 500 << QByteArray("oops") << QStringLiteral("Browser daemon error (500): oops");
        QTest::newRow("error not UTF-8") << 404 << QByteArray("\xff")
                                         << QStringLiteral("Browser daemon error (404): unknown error");
    }

    void getReadsText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        LoopbackHttpServer daemon;
        daemon.route("/state", [&](const auto &) { return Response::text(status, body); });
        useServers(base(refusedPort()), daemon.baseUrl());
        BrowserDaemonClient::setDaemonToken(QStringLiteral("tok"));
        if (status >= 400) {
            QCOMPARE(failureText(BrowserDaemonClient::getFromDaemon(QStringLiteral("/state"))), expected);
        } else {
            QCOMPARE(runTask(BrowserDaemonClient::getFromDaemon(QStringLiteral("/state"))), expected);
        }
        const auto request = daemon.requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("X-Agent"), QByteArray("Kestrune"));
        QCOMPARE(request.header(BrowserDaemonClient::tokenHeader), QByteArray("tok"));
        QVERIFY(request.header("Content-Type").isEmpty());
        QVERIFY(request.body.isEmpty());
    }

    void transportFailuresPassThrough()
    {
        // An address that does not parse.
        useServers(base(refusedPort()), QStringLiteral("http://127.0.0.1:99999"));
        // 99999 is above the highest port, 65535, so the address cannot be parsed; the message
        // shows it with the path already joined.
        QCOMPARE(failureText(BrowserDaemonClient::postToDaemon(QStringLiteral("/act"), {})),
            QStringLiteral("Invalid browser daemon URL: http://127.0.0.1:99999/act"));

        // Refused connection: the platform's own text.
        useServers(base(refusedPort()), base(refusedPort()));
        QCOMPARE(failureText(BrowserDaemonClient::getFromDaemon(QStringLiteral("/runs"))),
            QStringLiteral("Connection refused"));

        // A server that never finishes its answer.
        LoopbackHttpServer daemon;
        answerHealth(daemon);
        Response stalled = Response::json(200, "{");
        stalled.stall = true;
        daemon.route("/act", [stalled](const auto &) { return stalled; });
        useServers(base(refusedPort()), daemon.baseUrl());
        BrowserDaemonClient::Config config = BrowserDaemonClient::config();
        config.postTimeout = std::chrono::milliseconds(100);
        BrowserDaemonClient::setConfig(config);
        // Needs the /health route above: it fills the cache, so the checks below can show that a
        // timeout and a cancellation leave it in place.
        runTask(BrowserDaemonClient::resolveDaemonURL());
        QCOMPARE(failureText(BrowserDaemonClient::postToDaemon(QStringLiteral("/act"), {})),
            QStringLiteral("The request timed out."));
        QCOMPARE(BrowserDaemonClient::cachedBaseURL(), std::optional<QString>(daemon.baseUrl()));

        // Cancelled while waiting: the request is aborted and the cache stays.
        CancellationToken cancel;
        // The lambda's copy shares its state with the token passed to the post, so cancelling it
        // reaches the waiting request. The timer fires while runTask() runs the event loop.
        QTimer::singleShot(20, [cancel] { cancel.cancel(); });
        // Far above the 20 ms of the timer, so the cancellation comes before the timeout.
        config.postTimeout = std::chrono::milliseconds(60000);
        BrowserDaemonClient::setConfig(config);
        QCOMPARE(failureText(BrowserDaemonClient::postToDaemon(QStringLiteral("/act"), {}, cancel)),
            QStringLiteral("Operation canceled"));
        // The token is already cancelled, so this fails although the cached server would answer.
        QCOMPARE(failureText(BrowserDaemonClient::resolveDaemonURL(cancel)), QStringLiteral("Operation canceled"));
        QCOMPARE(BrowserDaemonClient::cachedBaseURL(), std::optional<QString>(daemon.baseUrl()));
    }

    void eachLaunchGetsAFreshToken()
    {
        const QString first = BrowserDaemonClient::renewDaemonToken();
        const QString second = BrowserDaemonClient::renewDaemonToken();
        QCOMPARE(first.size(), 64);
        QVERIFY(first != second);
        QCOMPARE(BrowserDaemonClient::daemonToken(), second);
    }

    // Last, so that the application goes right after it: a request still waiting then goes
    // with the shared client and leaves nothing of itself behind (the sanitizer build checks).
    void aRequestWaitingAtExitGoesWithTheClient()
    {
        // A child of the test object, so it outlives this function and keeps the connection open.
        auto *daemon = new LoopbackHttpServer(this);
        Response stalled = Response::json(200, "{");
        stalled.stall = true;
        daemon->route("/act", [stalled](const auto &) { return stalled; });
        // Not deleted here: the client deletes it when the application goes.
        QNetworkRequest request(QUrl(daemon->baseUrl() + QStringLiteral("/act")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = LoopbackHttp::network()->post(request, "{}");
        // Runs the event loop until the server has the request; without it, the post might not
        // have been sent yet.
        QTRY_VERIFY(!daemon->requests().isEmpty());
        QVERIFY(!reply->isFinished());
    }
};

QTEST_GUILESS_MAIN(TestBrowserDaemonClient)
#include "tst_BrowserDaemonClient.moc"
