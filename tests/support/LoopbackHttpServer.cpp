/*
 * Parses HTTP requests from local sockets and plays back prepared responses. A new connection gets
 * an entry in m_buffers, incoming bytes collect there until a request is complete, a handler
 * chosen by path makes the response, and the body goes out piece by piece, by timer if there is a
 * pause. An entry in m_buffers also marks the connection as alive, so later steps check for it.
 * Everything runs on one thread's event loop, which must keep running for requests to be served.
 */
#include "support/LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace kestrune::test {

LoopbackHttpServer::Response LoopbackHttpServer::Response::text(int status, const QByteArray &body,
                                                                 const QByteArray &contentType)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.pieces = {body};
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::json(int status, const QByteArray &body)
{
    return text(status, body, "application/json");
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::eventStream(const QList<QByteArray> &events, int pauseMs)
{
    Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    r.pieces = events;
    r.pauseMs = pauseMs;
    // Chunked framing lets each event go out on its own, with no total length announced.
    r.chunked = true;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::silence()
{
    Response r;
    r.noAnswer = true;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::inPieces(int status, const QByteArray &contentType,
                                                                   QList<QByteArray> body, int pauseMs)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.pieces = std::move(body);
    r.pauseMs = pauseMs;
    r.chunked = true;
    return r;
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent) : QObject(parent)
{
    m_fallback = [](const Request &) { return Response::text(404, "not found"); };
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    // Port 0 makes the system pick a free port, so servers in parallel tests do not collide;
    // port() tells which one it was.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackHttpServer: cannot listen on 127.0.0.1");
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The disconnected handler uses m_buffers, so the sockets are aborted while that member still
    // exists.
    dropConnections();
}

quint16 LoopbackHttpServer::port() const
{
    return m_server.serverPort();
}

QString LoopbackHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void LoopbackHttpServer::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

void LoopbackHttpServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

void LoopbackHttpServer::respondAlways(const Response &response)
{
    // A route wins over the fallback, so routes left in place would still answer for their paths.
    m_routes.clear();
    m_fallback = [response](const Request &) { return response; };
}

int LoopbackHttpServer::openConnections() const
{
    return int(m_buffers.size());
}

void LoopbackHttpServer::dropConnections()
{
    // abort() emits disconnected, whose handler removes from m_buffers. Working on a copied key
    // list keeps that from changing the hash during the loop.
    const auto sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket *socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

QList<QByteArray> LoopbackHttpServer::cutAt(const QByteArray &body, qsizetype at)
{
    QList<QByteArray> parts;
    // No empty piece is made at either end: "abcd" cut at 1 gives "a" and "bcd", cut at 0 or 4 it
    // stays whole.
    if (at > 0)
        parts.append(body.left(at));
    if (at < body.size())
        parts.append(body.mid(at));
    return parts;
}

QList<QByteArray> LoopbackHttpServer::cutEvery(const QByteArray &body, qsizetype size)
{
    QList<QByteArray> parts;
    // The last piece may be shorter: 10 bytes in pieces of 4 give 4, 4 and 2. The size must be
    // above zero for the loop to advance.
    for (qsizetype i = 0; i < body.size(); i += size)
        parts.append(body.mid(i, size));
    return parts;
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Pieces go out as written: Nagle's algorithm would hold a small piece back until the
        // client acknowledges the last one, which costs a delayed-ACK wait per piece.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket *socket)
{
    if (!m_buffers.contains(socket))
        return;
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several at once. An incomplete one stays in the
    // buffer until the next readyRead.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Splitting at '\n' leaves a '\r' on the lines, which the trimmed() calls below remove.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        // "/a?b=1" gives the path "/a"; a target without a query is taken whole.
        request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                             : request.target.indexOf('?'));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length reads as 0, so such a request ends at its blank line. The 4 is
        // that blank line's "\r\n\r\n": with the head ending at 60 and a length of 10, 74 bytes
        // are needed.
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        // value() returns a copy, so a handler may change the routes without destroying the
        // function that is running.
        const auto handler = m_routes.value(request.path, m_fallback);
        const Response response = handler(request);
        Q_EMIT requestReceived();
        if (response.noAnswer)
            continue;
        respond(socket, response);
        // If the connection went away meanwhile, `buffer` refers to a removed entry, so the loop
        // must not read it again.
        if (!m_buffers.contains(socket))
            return;
    }
}

void LoopbackHttpServer::respond(QTcpSocket *socket, const Response &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    qsizetype total = 0;
    for (const QByteArray &piece : response.pieces)
        total += piece.size();
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    // Chunked framing takes precedence. Otherwise pieces of 3 and 4 bytes give "Content-Length:
    // 7", unless closeAfter or stall leaves the length unannounced.
    if (response.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!response.closeAfter && !response.stall)
        head += "Content-Length: " + QByteArray::number(total) + "\r\n";
    if (response.closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    socket->flush();
    writePieces(QPointer<QTcpSocket>(socket), response, 0);
}

void LoopbackHttpServer::writePieces(QPointer<QTcpSocket> socket, Response response, int index)
{
    // The socket may have been closed or deleted during the pause before this call.
    if (!socket || !m_buffers.contains(socket.data()))
        return;
    if (index < response.pieces.size()) {
        const QByteArray &piece = response.pieces.at(index);
        if (response.chunked) {
            // An empty chunk would read "0\r\n\r\n", which ends the body, so empty pieces are
            // skipped. Chunk sizes are in hex: 26 bytes are announced as "1a".
            if (!piece.isEmpty())
                socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        } else {
            socket->write(piece);
        }
        socket->flush();
        if (response.pauseMs > 0 && index + 1 < response.pieces.size()) {
            QTimer::singleShot(response.pauseMs, this,
                               [this, socket, response, index] { writePieces(socket, response, index + 1); });
            return;
        }
        writePieces(socket, std::move(response), index + 1);
        return;
    }
    // Leaving before the final chunk keeps a chunked body unfinished for the client.
    if (response.stall)
        return;
    if (response.chunked)
        socket->write("0\r\n\r\n");
    socket->flush();
    // disconnectFromHost() still sends what is waiting to be written, where abort() would discard
    // it.
    if (response.closeAfter)
        socket->disconnectFromHost();
}

} // namespace kestrune::test
