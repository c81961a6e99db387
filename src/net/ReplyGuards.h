#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

namespace kestrune {

// Aborts a reply that is still running and deletes it later, never while it may be awaited.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Aborts the reply when nothing arrives for the limit: no response head, no body piece, and
// no upload progress while a large request body is still going out.
class IdleWatchdog {
public:
    IdleWatchdog(QNetworkReply *reply, std::chrono::milliseconds limit)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(limit);
        const auto restart = [this] { m_timer.start(); };
        QObject::connect(reply, &QNetworkReply::readyRead, &m_timer, restart);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, restart);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, restart);
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            m_expired = true;
            reply->abort();
        });
        m_timer.start();
    }
    IdleWatchdog(const IdleWatchdog &) = delete;
    IdleWatchdog &operator=(const IdleWatchdog &) = delete;

    bool expired() const { return m_expired; }
    void stop() { m_timer.stop(); }
    // From now on the reply may stay quiet for `limit` only, counted from this moment.
    void shorten(std::chrono::milliseconds limit)
    {
        if (m_expired)
            return;
        m_timer.setInterval(limit);
        m_timer.start();
    }

private:
    QTimer m_timer;
    bool m_expired = false;
};

} // namespace kestrune
