#pragma once

#include "core/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace kestrune {

// The transport of the browser tool: finds a browser server on the loopback interface (the
// Quillet application on 8765 first, then our own daemon on 8766), remembers the one that
// answered, and sends the tool's requests to it. All state lives on the main thread.
class BrowserDaemonClient {
public:
    struct Config {
        QStringList candidates; // base addresses tried in order when nothing is cached
        QString daemonBase; // where requests go when nothing is cached; the only address given the token
        std::chrono::milliseconds cachedProbeTimeout {1000};
        std::chrono::milliseconds probeTimeout {2000};
        int attemptsPerCandidate = 5;
        std::chrono::milliseconds pause {1000}; // after every failed attempt; scaled by Delay
        std::chrono::milliseconds postTimeout {60000};
        std::chrono::milliseconds getTimeout {10000};
        QString procNetDirectory = QStringLiteral("/proc/net"); // socket tables for the owner check

        static Config standard();
    };

    static inline constexpr qsizetype maxTextLength = 60000;
    static inline constexpr char tokenHeader[] = "X-Daemon-Token";
    static inline constexpr char tokenEnvironmentVariable[] = "DAEMON_AUTH_TOKEN";

    // Tests point the client at their own servers and time-outs.
    static const Config &config();
    static void setConfig(Config config);

    // Probes the cached address, or else each candidate up to five times with a pause after
    // every failure; caches and returns the first that answers /health with 200 from a socket
    // of the current user. Throws ToolError when none does.
    static QCoro::Task<QString> resolveDaemonURL(CancellationToken cancel = {});

    // POST of a JSON object; the response's JSON object (empty when the body is no object).
    static QCoro::Task<QJsonObject> postToDaemon(QString path, QJsonObject body, CancellationToken cancel = {});
    // GET; the response body as text, cut to 60000 characters.
    static QCoro::Task<QString> getFromDaemon(QString path, CancellationToken cancel = {});
    // How an HTTP answer of the daemon reads: the object of a POST, the text of a GET; a status
    // of 400 or more throws ToolError with the daemon's own message.
    static QJsonObject readPostAnswer(int status, const QByteArray &body);
    static QString readGetAnswer(int status, const QByteArray &body);

    static std::optional<QString> cachedBaseURL();
    static void clearCachedBaseURL();

    // The per-launch secret of our daemon: whoever launches it puts renewDaemonToken() in its
    // environment under tokenEnvironmentVariable; the client sends it in tokenHeader.
    static QString daemonToken();
    static void setDaemonToken(const QString &token);
    static QString renewDaemonToken();

    static QString notReachableText();
};

} // namespace kestrune
