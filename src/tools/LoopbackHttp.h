#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>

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

    // Never throws: a transport failure or the time-out is a Reply without an answer. The
    // time-out covers the whole exchange and is scaled by Delay.
    static QCoro::Task<Reply> get(QUrl url, std::chrono::milliseconds timeout);
    static QCoro::Task<Reply> post(QUrl url, QByteArray body, Headers headers, std::chrono::milliseconds timeout);
};

} // namespace kestrune
