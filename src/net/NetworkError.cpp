#include "net/NetworkError.h"

namespace kestrune {

NetworkError NetworkError::fromReply(const QNetworkReply &reply)
{
    // Qt's own texts for these say little ("Connection closed"); these are the phrases users
    // know and the agent loop's retry rule looks for.
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return NetworkError(reply.error(), QStringLiteral("Could not connect to the server."));
    case QNetworkReply::RemoteHostClosedError:
        return NetworkError(reply.error(), QStringLiteral("The network connection was lost."));
    case QNetworkReply::TimeoutError:
        return NetworkError(reply.error(), QStringLiteral("The request timed out."));
    case QNetworkReply::HostNotFoundError:
        return NetworkError(reply.error(), QStringLiteral("A server with the specified hostname could not be found."));
    default:
        return NetworkError(reply.error(), reply.errorString());
    }
}

NetworkError NetworkError::timedOut()
{
    return NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
}

} // namespace kestrune
