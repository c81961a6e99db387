#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

namespace kestrune::test {

// A real HTTP/1.1 server on 127.0.0.1 for tests: it replays scripted responses (recorded
// provider streams, web pages, daemon answers) piece by piece, with pauses between pieces,
// and records every request it received. It runs on the thread that made it (the test's).
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path with query, as sent
        QByteArray path;   // without the query
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<QByteArray> pieces; // the body, written one piece at a time
        int pauseMs = 0;          // between pieces
        bool chunked = false;     // Transfer-Encoding: chunked instead of Content-Length
        bool stall = false;       // after the pieces, keep the connection open and send nothing more
        bool closeAfter = false;  // no length: the end of the body is the closed connection
        bool noAnswer = false;    // read the request, then send nothing at all, not even the head

        static Response text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
        static Response json(int status, const QByteArray &body);
        // A server-sent-events body; each element is one complete event ("data: …\n\n" etc.).
        static Response eventStream(const QList<QByteArray> &events, int pauseMs = 0);
        // A server that takes the request and never answers.
        static Response silence();
        // The body cut into the given pieces.
        static Response inPieces(int status, const QByteArray &contentType, QList<QByteArray> body, int pauseMs = 1);
    };

    using Handler = std::function<Response(const Request &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // Requests whose path equals `path` get `handler`; others get the fallback (404 by default).
    void route(const QByteArray &path, Handler handler);
    void setFallback(Handler handler);
    // The same response for every request.
    void respondAlways(const Response &response);

    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int openConnections() const;
    // Closes every open connection (a server that went away mid-stream).
    void dropConnections();

    // Splits `body` in two at `at` (for cut-at-every-byte tests).
    static QList<QByteArray> cutAt(const QByteArray &body, qsizetype at);
    // Splits `body` into pieces of `size` bytes.
    static QList<QByteArray> cutEvery(const QByteArray &body, qsizetype size);

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Response &response);
    void writePieces(QPointer<QTcpSocket> socket, Response response, int index);

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_routes;
    Handler m_fallback;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace kestrune::test
