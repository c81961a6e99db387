/*
 * Runs ProviderStream against HTTP servers on the local machine and checks how a reply becomes
 * stream items, a normal end or an error. startEcho() supplies a request and an EchoHandler: body
 * lines go to handleLine(), the end of the body leads to finish(), and for a refused status or a
 * broken stream the handler makes the error. A failure must reach the consumer and also leave one
 * "Stream failed" record in the log, which loggedOnce() reads back, while a cancelled stream
 * leaves none. Most slots use a server inside the test process; those that measure memory or stop
 * the process use a Node script in a process of its own.
 */
#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "core/LogEscaping.h"
#include "providers/ProviderStream.h"
#include "support/ChildOutput.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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
    // The done item pushed for "STOP" carries no usage, while the one from finish() carries {1,
    // 2}, so a test can tell from the item which way the turn ended. After Next::Stop nothing more
    // may follow, neither further lines nor finish().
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
    // The error is returned, not thrown. The body is filled in by the last arg() call, so a %1
    // inside it stays as it is.
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override
    {
        return std::make_exception_ptr(
            KestruneError(QStringLiteral("refused %1: %2").arg(statusCode).arg(QString::fromUtf8(body))));
    }
    std::exception_ptr invalidResponseError() const override
    {
        return std::make_exception_ptr(KestruneError(QStringLiteral("not HTTP")));
    }
    // The prefix marks errors that came through the handler: the line-length failure shows it,
    // while a time-out or a lost connection is expected without it.
    std::exception_ptr streamingError(const QString &detail) const override
    {
        return std::make_exception_ptr(KestruneError(QStringLiteral("Streaming error: ") + detail));
    }
};

// The items a stream yields, counted without being kept, and how it ended.
struct Counted {
    qint64 items = 0;
    // Empty when the stream ended without an exception.
    QString error;
};

// Takes the stream by value so that it lives in the coroutine's own frame across each co_await; a
// reference could outlast the caller's temporary. Items are dropped as they come, because a
// collected list would itself raise the peak memory that the callers measure.
QCoro::Task<Counted> countItems(ModelResponseStream stream)
{
    Counted counted;
    try {
        while (auto item = co_await stream.next())
            ++counted.items;
    } catch (...) {
        counted.error = describeException(std::current_exception());
    }
    co_return counted;
}

// A stream server in a process of its own (so the peak size measured is the client's alone),
// serving `mode` (see the script); empty when Node cannot start it.
struct ServerProcess {
    // Destroying the QProcess kills the server, so this struct has to stay alive for as long as
    // the stream is being read.
    std::unique_ptr<QProcess> process;
    QString baseUrl;
};

ServerProcess startStreamServer(const QString &mode, const QString &script = QStringLiteral("endless-server.mjs"))
{
    ServerProcess server;
    server.process = std::make_unique<QProcess>();
    server.process->setProgram(QStringLiteral("node"));
    // The mode is split at blanks into separate arguments: "line" gives one, while a process id
    // followed by a number gives two.
    server.process->setArguments(
        QStringList {QStringLiteral(KESTRUNE_TEST_DATA_DIR "/stream/") + script} + mode.split(u' '));
    // Only the error output is passed through to the test's own. The standard output stays with
    // the QProcess, where the port is read from it.
    server.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.process->start();
    // Waits for the first line of output, for at most 20 seconds. Watching for the end of the
    // process as well means that a machine without Node is noticed at once. On failure the process
    // is still returned, so that the caller can report how it ended.
    if (!waitUntil(
            [&] { return server.process->canReadLine() || server.process->state() == QProcess::NotRunning; }, 20000)
        || !server.process->canReadLine())
        return server;
    // The script announces the port it listens on as its first line, so by the time the address is
    // known the server can be reached.
    const int port = server.process->readLine().trimmed().toInt();
    server.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return server;
}

// Starts a request whose lines are echoed back as items. The lambda holds its own copy of the URL,
// so it does not matter whether it runs before or after this function returns. The idle limit of
// 10 seconds turns a reply that hangs by mistake into an error instead of blocking the test.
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
    // Flushed first so that records still on their way are part of the list read next.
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
    // The two blanks and the bracket pin the end of the message, so a longer one that merely
    // begins with the same text does not match: "No key" must appear as "[ERROR] [Echo] Stream
    // failed: No key  (". The message is escaped first, as the log does, since a refused body may
    // contain line breaks.
    return failures.size() == 1
        && failures.first().contains(
            QStringLiteral("[ERROR] [%1] Stream failed: %2  (").arg(category, LogEscaping::escaped(message)));
}

} // namespace

class TestProviderStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesReachTheHandlerThenItsClosingItems()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // The cuts fall where a line reader can go wrong: inside a word, between \r and \n, around
        // a blank line, and before a last line that has no line break. Joined, the pieces give
        // "first", "second", a blank line that EchoHandler skips, and "third".
        server.respondAlways(Response::inPieces(200, "text/plain", {"fir", "st\r", "\nsec", "ond\n\nthi", "rd"}));
        const CollectedStream result = collectAll(startEcho(server.baseUrl() + QStringLiteral("/v1/x")));
        QVERIFY2(!result.error, qPrintable(result.errorText()));
        QCOMPARE(result.texts(), (QStringList {"first", "second", "third"}));
        // These counts come from EchoHandler::finish(), so they show that it ran after the
        // unfinished last line had been delivered.
        QCOMPARE(result.done(), (ModelDone {StopReason::EndTurn, {1, 2}}));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("POST"));
        QCOMPARE(server.requests().first().body, QByteArray("{}"));
    }

    void stopEndsTheTurnWithoutWaitingForTheBody()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // All three lines come in one piece, so "never read" has most likely arrived when STOP is
        // handled and must be thrown away from the buffer.
        Response response = Response::inPieces(200, "text/plain", {"a\nSTOP\nnever read\n"});
        // The server leaves the reply open, so the turn can only end in time through Next::Stop
        // and not through the end of the body.
        response.stall = true;
        server.respondAlways(response);
        const CollectedStream result = collectAll(startEcho(server.baseUrl()));
        QVERIFY(!result.error);
        QCOMPARE(result.texts(), QStringList {"a"});
        QCOMPARE(result.done(), (ModelDone {StopReason::StopSequence, {}}));
        // The server does not end this reply by itself, so the count falls to zero only once the
        // client has let go of the connection.
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
    }

    void refusedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QString>("error");
        // The body is joined from its lines: \r\n becomes \n and the line break at the end is
        // gone. Line breaks inside the body are kept, as the 401 row shows too.
        QTest::newRow("500 over two lines")
            << 500 << QList<QByteArray> {"line one\r\n", "line two\n"} << "refused 500: line one\nline two";
        // Success is not taken to mean the whole 2xx range: a 201 goes down the same path as a
        // 500.
        QTest::newRow("201 is refused too") << 201 << QList<QByteArray> {"created"} << "refused 201: created";
        QTest::newRow("401 without a challenge")
            << 401 << QList<QByteArray> {"{\n\"a\": 1\n}"} << "refused 401: {\n\"a\": 1\n}";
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
        // A refused body must go to refusedError() alone. If its lines also reached handleLine(),
        // they would show up here as text items.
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
        // The second piece has no line break, so it is still an unfinished line when the limit
        // strikes. The test expects only "early": a partial line is not handed on after a
        // time-out.
        Response response = Response::inPieces(200, "text/plain", {"early\n", "then"}, 5);
        response.stall = true;
        server.respondAlways(answerHead ? response : Response::silence());
        const CollectedStream result = collectAll(startEcho(server.baseUrl(), 300ms));
        QCOMPARE(result.errorText(), QStringLiteral("The request timed out."));
        QCOMPARE(result.texts(), answerHead ? QStringList {"early"} : QStringList {});
        QVERIFY(loggedOnce(QStringLiteral("Echo"), QStringLiteral("The request timed out.")));
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
    }

    // A process stopped for longer than the idle limit, while its provider went on sending,
    // wakes with the limit past and the bytes still in its socket: the stream goes on.
    void aStoppedProcessWakesToItsStreamNotATimeOut()
    {
        TestEnvironment env;
        // The script is given this process's own id because the test process is the one to be
        // stopped, with the server running on outside it.
        const ServerProcess server = startStreamServer(
            QStringLiteral("%1 2500").arg(QCoreApplication::applicationPid()), QStringLiteral("stopping-server.mjs"));
        QVERIFY2(
            !server.baseUrl.isEmpty(), qPrintable("the stream server did not start: " + howItEnded(*server.process)));
        const CollectedStream result = collectAll(startEcho(server.baseUrl, 1s));
        // An idle check that looked only at the clock would report a time-out here; data already
        // waiting in the socket has to be read first.
        QCOMPARE(result.errorText(), QString());
        QCOMPARE(result.texts(), (QStringList {"first", "second", "third"}));
    }

    void consumerCancelMidStreamAbortsTheRequest()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        Response response = Response::inPieces(200, "text/plain", {"one\n"});
        response.stall = true;
        server.respondAlways(response);
        ModelResponseStream stream = startEcho(server.baseUrl());
        // The stream comes in as a parameter and nothing is captured, because a coroutine lambda
        // keeps its captures in the lambda object and not in the coroutine's frame.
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
        // After cancel() the next read gives an empty value, the same as a normal end, and does
        // not throw.
        QVERIFY(!seen[1]);
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
        // Giving up on a reply is the consumer's own choice, so it must not appear in the log as a
        // failure.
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
        // The cancel is queued so that it runs from the event loop, after the server has finished
        // handling the request, and not in the middle of its signal. The lambda's copy of the
        // token must act on the same state as the one held by the stream.
        connect(
            &server, &LoopbackHttpServer::requestReceived, this, [token] { token.cancel(); }, Qt::QueuedConnection);
        const CollectedStream result = collectAll(stream);
        QVERIFY(!result.error);
        // A cancelled turn has neither an error nor a done item, which is how a consumer can tell
        // it from a complete one. The texts are left unchecked because the cancel may come before
        // or after the line "one".
        QVERIFY(!result.done());
        QVERIFY(waitUntil([&] { return server.openConnections() == 0; }));
        QVERIFY(streamFailures().isEmpty());

        // Cancelled before it starts: nothing is sent.
        server.clearRequests();
        const CollectedStream early = collectAll(startEcho(server.baseUrl(), 10s, token));
        QVERIFY(early.items.isEmpty() && !early.error);
        server.respondAlways(Response::text(200, "after\n"));
        // This request is also the proof for the cancelled one before it: an empty list right
        // after the cancel could just mean that a request was still under way, whereas now exactly
        // one must have arrived.
        QCOMPARE(collectAll(startEcho(server.baseUrl())).texts(), QStringList {"after"});
        QCOMPARE(server.requests().size(), 1); // only the one after
    }

    void transportFailures()
    {
        TestEnvironment env;
        {
            // Listening on port 0 lets the system pick a free port. Once the socket is closed
            // nothing answers there, so the connection is refused.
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
        // The connections are dropped a little later from a timer and not inside the signal. The
        // server is the timer's context object, so the timer cannot fire after the server is gone.
        connect(&server, &LoopbackHttpServer::requestReceived, this,
            [&server] { QTimer::singleShot(20, &server, [&server] { server.dropConnections(); }); });
        const CollectedStream result = collectAll(startEcho(server.baseUrl()));
        QCOMPARE(result.errorText(), QStringLiteral("The network connection was lost."));
        // Both failures above happened in the same environment, so the log must hold two records,
        // one for each.
        QCOMPARE(streamFailures().size(), 2);
    }

    void endlessLineFailsTheStreamWithBoundedMemory()
    {
        TestEnvironment env;
        const ServerProcess server = startStreamServer(QStringLiteral("line")); // 64 MiB without a line break
        QVERIFY2(
            !server.baseUrl.isEmpty(), qPrintable("the stream server did not start: " + howItEnded(*server.process)));
        // Reset only after the server is up, so that the cost of starting it does not count
        // towards the growth measured below.
        resetPeakRss();
        const qint64 before = peakRssKiB();
        QElapsedTimer clock;
        clock.start();
        const Counted counted = runTask(countItems(startEcho(server.baseUrl)), 60000);
        // The part of the line that was read before the limit must not be passed on as an item.
        QCOMPARE(counted.items, 0);
        QCOMPARE(counted.error, QStringLiteral("Streaming error: The reply sent a line longer than 16 MiB."));
        // The 16 MiB cap with its copies and the network buffers (about 40 MiB here); a reader
        // that kept the whole 64 MiB line would pass 100 with its copy.
        const qint64 grownMiB = (peakRssKiB() - before) / 1024;
        qInfo("64 MiB line refused after %lld ms; peak RSS grew by %lld MiB", clock.elapsed(), grownMiB);
        // The time and the growth are reported in any case, but the limit is enforced only where
        // the peak value describes this process.
        if (kPeakRssMeasuresUs)
            QVERIFY2(grownMiB < 100, qPrintable(QStringLiteral("peak RSS grew by %1 MiB").arg(grownMiB)));
    }

    void aMillionTinyEventsStream()
    {
        TestEnvironment env;
        const ServerProcess server = startStreamServer(QStringLiteral("events")); // a million lines "a"
        QVERIFY2(
            !server.baseUrl.isEmpty(), qPrintable("the stream server did not start: " + howItEnded(*server.process)));
        resetPeakRss();
        const qint64 before = peakRssKiB();
        QElapsedTimer clock;
        clock.start();
        const Counted counted = runTask(countItems(startEcho(server.baseUrl)), 120000);
        QVERIFY2(counted.error.isEmpty(), qPrintable(counted.error));
        // The done item comes from finish() and makes the count 1000000 + 1, so a single lost or
        // doubled line is noticed.
        QCOMPARE(counted.items, 1000001); // a million texts and the done
        const qint64 grownMiB = (peakRssKiB() - before) / 1024;
        qInfo("a million events in %lld ms; peak RSS grew by %lld MiB", clock.elapsed(), grownMiB);
        // The bound holds only if items are consumed about as fast as they are produced; a queue
        // that grew ahead of the reader would show up here.
        if (kPeakRssMeasuresUs)
            QVERIFY2(grownMiB < 32, qPrintable(QStringLiteral("peak RSS grew by %1 MiB").arg(grownMiB)));
    }

    void preparationFailureTakesTheFailurePath()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        // The preparation throws before there is a request or a handler, so the error must reach
        // the consumer with its own text, without the handler's "Streaming error: " prefix. The
        // lambda has to name its return type, because a body that only throws would be deduced as
        // void.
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
