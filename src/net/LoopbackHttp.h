#pragma once

#include "core/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace kestrune {

// One HTTP exchange with a local service (the browser daemon, Quillet). Main thread only.
class LoopbackHttp {
public:
    struct Reply {
        bool answered = false; // an HTTP response arrived (any status)
        int status = 0;
        QByteArray body;
        QString error; // why nothing arrived: refused, timed out, …
    };

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The largest answer a local service may send; a larger one fails the exchange.
    static constexpr qint64 maxReplyBytes = 16 * 1024 * 1024;
    // Aborts `reply` once more than maxReplyBytes wait in it, and then sets `tooLarge`, which
    // must outlive the reply's transfer: a peer that sends without end cannot grow memory.
    static void limitSize(QNetworkReply *reply, bool &tooLarge);

    // Never throws: a transport failure or the time-out is a Reply without an answer. The
    // time-out covers the whole exchange and is scaled by Delay.
    // A cancelled request is aborted and ends with an error.
    static QCoro::Task<Reply> get(QUrl url, std::chrono::milliseconds timeout, CancellationToken cancel = {});
    static QCoro::Task<Reply> post(QUrl url, QByteArray body, Headers headers, std::chrono::milliseconds timeout);

    // The client every exchange with a local service uses: no proxy (a configured proxy would
    // see its own loopback interface), and a redirect is answered as it is instead of carrying
    // our headers to another address.
    static QNetworkAccessManager *network();

    // Replies are deleted on the event loop, never while a signal of theirs is being delivered.
    struct LaterDeleter {
        void operator()(QObject *object) const;
    };
};

} // namespace kestrune
