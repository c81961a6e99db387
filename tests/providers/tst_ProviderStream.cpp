#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "providers/ProviderStream.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;
using Response = LoopbackHttpServer::Response;

namespace {

// A minimal provider: every non-blank line becomes a text item, "STOP" ends the turn at once.
class EchoHandler : public StreamLineHandler {
public:
    Next handleLine(QByteArrayView line, const ModelResponseStream &out) override
    {
        if (line == "STOP") {
            out.push(ModelDone {StopReason::StopSequence, {}});
            return Next::Stop;
        }
        if (!line.isEmpty())
            out.push(ModelText {QString::fromUtf8(line)});
        return Next::Continue;
    }
    void finish(const ModelResponseStream &out) override { out.push(ModelDone {StopReason::EndTurn, {1, 2}}); }
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override
    {
        return std::make_exception_ptr(
            KestruneError(QStringLiteral("refused %1: %2").arg(statusCode).arg(QString::fromUtf8(body))));
    }
    std::exception_ptr invalidResponseError() const override
    {
        return std::make_exception_ptr(KestruneError(QStringLiteral("not HTTP")));
    }
};

ModelResponseStream startEcho(const QString &url, std::chrono::milliseconds idle = 10s, CancellationToken cancel = {})
{
    return ProviderStream::start(
        ProviderStream::Options {QStringLiteral("Echo"), idle},
        [url] {
            ProviderRequest prepared;
            prepared.request.setUrl(QUrl(url));
            prepared.request.setRawHeader("content-type", "application/json");
            prepared.body = "{}";
            prepared.handler = std::make_unique<EchoHandler>();
            return prepared;
        },
        std::move(cancel));
}

QStringList streamFailures()
{
    DiagnosticLogger::flush();
    QStringList failures;
    for (const QString &line : DiagnosticLogger::recentErrors(50)) {
        if (line.contains(QLatin1String("Stream failed")))
            failures.append(line);
    }
    return failures;
}

// One ERROR record in the provider's category with exactly this message.
bool loggedOnce(const QString &category, const QString &message)
{
    const QStringList failures = streamFailures();
    return failures.size() == 1
        && failures.first().contains(QStringLiteral("[ERROR] [%1] Stream failed: %2  (").arg(category, message));
}

} // namespace

class TestProviderStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesReachTheHandlerThenItsClosingItems()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::inPieces(200, "text/plain", {"fir", "st\r", "\nsec", "ond\n\nthi", "rd"}));
        const CollectedStream result = collectAll(startEcho(server.baseUrl() + QStringLiteral("/v1/x")));
        QVERIFY2(!result.error, qPrintable(result.errorText()));
        QCOMPARE(result.texts(), (QStringList {"first", "second", "third"}));
        QCOMPARE(result.done(), (ModelDone {StopReason::EndTurn, {1, 2}}));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("POST"));
        QCOMPARE(server.requests().first().body, QByteArray("{}"));
    }

    void stopEndsTheTurnWithoutWaitingForTheBody()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response = Response::inPieces(200, "text/plain", {"a\nSTOP\nnever read\n"});
        response.stall = true;
        server.respondAlways(response);
        const CollectedStream result = collectAll(startEcho(server.baseUrl()));
        QVERIFY(!result.error);
        QCOMPARE(result.texts(), QStringList {"a"});
        QCOMPARE(result.done(), (ModelDone {StopReason::StopSequence, {}}));
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
    }

    void refusedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QString>("error");
        QTest::newRow("500 over two lines")
            << 500 << QList<QByteArray> {"line one\r\n", "line two\n"} << "refused 500: line oneline two";
        QTest::newRow("201 is refused too") << 201 << QList<QByteArray> {"created"} << "refused 201: created";
        QTest::newRow("401 without a challenge")
            << 401 << QList<QByteArray> {"{\n\"a\": 1\n}"} << "refused 401: {\"a\": 1}";
        QTest::newRow("429 empty body") << 429 << QList<QByteArray> {} << "refused 429: ";
    }

    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QString, error);
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::inPieces(status, "text/plain", pieces));
        const CollectedStream result = collectAll(startEcho(server.baseUrl()));
        QCOMPARE(result.items.size(), 0);
        QCOMPARE(result.errorText(), error);
        QVERIFY(loggedOnce(QStringLiteral("Echo"), error));
    }

    void idleTimeOut_data()
    {
        QTest::addColumn<bool>("answerHead");
        QTest::newRow("no answer at all") << false;
        QTest::newRow("stalls between pieces") << true;
    }

    // No data for the idle limit ends the stream after the items that did arrive.
    void idleTimeOut()
    {
        QFETCH(bool, answerHead);
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response = Response::inPieces(200, "text/plain", {"early\n", "then"}, 5);
        response.stall = true;
        server.respondAlways(answerHead ? response : Response::silence());
        const CollectedStream result = collectAll(startEcho(server.baseUrl(), 300ms));
        QCOMPARE(result.errorText(), QStringLiteral("The request timed out."));
        QCOMPARE(result.texts(), answerHead ? QStringList {"early"} : QStringList {});
        QVERIFY(loggedOnce(QStringLiteral("Echo"), QStringLiteral("The request timed out.")));
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
    }

    void consumerCancelMidStreamAbortsTheRequest()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response = Response::inPieces(200, "text/plain", {"one\n"});
        response.stall = true;
        server.respondAlways(response);
        ModelResponseStream stream = startEcho(server.baseUrl());
        auto consume = [](ModelResponseStream s) -> QCoro::Task<QList<std::optional<ModelResponse>>> {
            QList<std::optional<ModelResponse>> seen;
            seen.append(co_await s.next());
            s.cancel();
            seen.append(co_await s.next());
            co_return seen;
        };
        const auto seen = runTask(consume(stream));
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0], std::optional<ModelResponse>(ModelText {QStringLiteral("one")}));
        QVERIFY(!seen[1]);
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
        QVERIFY(streamFailures().isEmpty());
    }

    void tokenCancelEndsTheStream()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response = Response::inPieces(200, "text/plain", {"one\n"});
        response.stall = true;
        server.respondAlways(response);
        CancellationToken token;
        ModelResponseStream stream = startEcho(server.baseUrl(), 10s, token);
        connect(
            &server, &LoopbackHttpServer::requestReceived, this, [token] { token.cancel(); }, Qt::QueuedConnection);
        const CollectedStream result = collectAll(stream);
        QVERIFY(!result.error);
        QVERIFY(!result.done());
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
        QVERIFY(streamFailures().isEmpty());

        // Cancelled before it starts: nothing is sent.
        server.clearRequests();
        const CollectedStream early = collectAll(startEcho(server.baseUrl(), 10s, token));
        QVERIFY(early.items.isEmpty() && !early.error);
        server.respondAlways(Response::text(200, "after\n"));
        QCOMPARE(collectAll(startEcho(server.baseUrl())).texts(), QStringList {"after"});
        QCOMPARE(server.requests().size(), 1); // only the one after
    }

    void transportFailures()
    {
        TestEnvironment env;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            const quint16 port = closed.serverPort();
            closed.close();
            const CollectedStream result = collectAll(startEcho(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
            QCOMPARE(result.errorText(), QStringLiteral("Could not connect to the server."));
        }
        // A server that goes away before it answers.
        LoopbackHttpServer server;
        server.respondAlways(Response::silence());
        connect(&server, &LoopbackHttpServer::requestReceived, this,
            [&server] { QTimer::singleShot(20, &server, [&server] { server.dropConnections(); }); });
        const CollectedStream result = collectAll(startEcho(server.baseUrl()));
        QCOMPARE(result.errorText(), QStringLiteral("The network connection was lost."));
        QCOMPARE(streamFailures().size(), 2);
    }

    void preparationFailureTakesTheFailurePath()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        const CollectedStream result = collectAll(ProviderStream::start(
            ProviderStream::Options {QStringLiteral("Echo")},
            []() -> ProviderRequest { throw KestruneError(QStringLiteral("No key")); }, CancellationToken()));
        QVERIFY(result.items.isEmpty());
        QCOMPARE(result.errorText(), QStringLiteral("No key"));
        QVERIFY(loggedOnce(QStringLiteral("Echo"), QStringLiteral("No key")));
        QCOMPARE(server.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProviderStream)
#include "tst_ProviderStream.moc"
