#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <algorithm>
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
// no upload progress while a large request body is still going out. Time the process did not
// run (stopped, in a frozen cgroup, on a paused machine) passes on the clock as well: it wakes
// with the limit gone by and what the peer sent meanwhile still on its way in from the socket.
// So the limit is no verdict by itself: bytes waiting unread are no silence, and without them
// one last look, a moment later, lets what was already sent arrive before the reply is ended.
class IdleWatchdog {
public:
    // The longest last look: long enough for the reply's own thread to hand on what its socket
    // holds once the process runs again.
    static constexpr std::chrono::milliseconds lastLook {1000};

    IdleWatchdog(QNetworkReply *reply, std::chrono::milliseconds limit)
        : m_limit(limit)
    {
        m_timer.setSingleShot(true);
        const auto heard = [this] { restart(); };
        QObject::connect(reply, &QNetworkReply::readyRead, &m_timer, heard);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, heard);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, heard);
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            if (reply->bytesAvailable() > 0) {
                restart();
                return;
            }
            if (!m_lookedAgain) {
                m_lookedAgain = true;
                m_timer.start(std::min(m_limit, lastLook));
                return;
            }
            m_expired = true;
            reply->abort();
        });
        restart();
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
        m_limit = limit;
        restart();
    }

private:
    void restart()
    {
        m_lookedAgain = false;
        m_timer.start(m_limit);
    }

    QTimer m_timer;
    std::chrono::milliseconds m_limit;
    bool m_lookedAgain = false;
    bool m_expired = false;
};

} // namespace kestrune
