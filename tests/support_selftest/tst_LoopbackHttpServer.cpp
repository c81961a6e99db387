/*
 * Checks the loopback HTTP server against a real Qt network client: one POST goes out, a coroutine
 * drains the reply, then the body and the recorded request are compared. The server must exist
 * before the request is built, as the address is read from it, and the records are looked at only
 * once the fetch has ended.
 */
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace kestrune::test;

class TestLoopbackHttpServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deliversPiecesInOrderAndRecordsRequests()
    {
        LoopbackHttpServer server;
        server.route("/v1/stream", [](const LoopbackHttpServer::Request &) {
            return LoopbackHttpServer::Response::inPieces(200, "text/event-stream", {"data: a\n", "\ndata: b\n\n"}, 5);
        });
        QNetworkAccessManager manager;
        auto fetch = [&]() -> QCoro::Task<QByteArray> {
            QNetworkRequest request(QUrl(server.baseUrl() + QStringLiteral("/v1/stream?x=1")));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            QNetworkReply *reply = manager.post(request, QByteArray("{\"k\":1}"));
            QByteArray all;
            // A finished reply may still hold unread bytes, so the loop goes on until it is both
            // finished and empty.
            while (!reply->isFinished() || reply->bytesAvailable()) {
                all += co_await qCoro(reply).readAll();
                if (reply->isFinished())
                    all += reply->readAll();
            }
            reply->deleteLater();
            co_return all;
        };
        QCOMPARE(runTask(fetch()), QByteArray("data: a\n\ndata: b\n\n"));
        QCOMPARE(server.requests().size(), 1);
        // The address carried ?x=1, yet the recorded path is expected without the query.
        QCOMPARE(server.requests().first().path, QByteArray("/v1/stream"));
        QCOMPARE(server.requests().first().body, QByteArray("{\"k\":1}"));
        QCOMPARE(server.requests().first().header("Content-Type"), QByteArray("application/json"));
    }
};

QTEST_GUILESS_MAIN(TestLoopbackHttpServer)
#include "tst_LoopbackHttpServer.moc"
