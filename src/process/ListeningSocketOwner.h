#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace kestrune {

// Who owns the listening TCP sockets that take connections to 127.0.0.1 on a port, read from
// the kernel's socket tables. A local server is trusted only when it runs as the current user:
// another user's process squatting a well-known port must not receive our requests.
class ListeningSocketOwner {
public:
    // The user ids of every listening socket that accepts connections to 127.0.0.1:port (bound
    // to 127.0.0.1, 0.0.0.0, ::ffff:127.0.0.1 or ::), from `tcp` and `tcp6` in `procNetDir`.
    static QList<uint> loopbackListenerOwners(quint16 port, const QString &procNetDir = QStringLiteral("/proc/net"));

    // True when there is such a socket and every one of them belongs to the current user.
    static bool ownedByCurrentUser(quint16 port, const QString &procNetDir = QStringLiteral("/proc/net"));

    // The owners found in one table (the text of /proc/net/tcp or, with `ipv6`, tcp6).
    static QList<uint> parseTable(const QByteArray &table, quint16 port, bool ipv6);
};

} // namespace kestrune
