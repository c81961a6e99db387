#pragma once

#include "core/KestruneError.h"

#include <QNetworkReply>

namespace kestrune {

// A transport failure of an HTTP request (name resolution, connection, TLS, idle time-out,
// a connection lost mid-reply). The agent loop decides on retries from the lower-cased text,
// so the failures it should retry carry the usual phrases ("timed out", "connection was lost").
class NetworkError : public KestruneError {
public:
    NetworkError(QNetworkReply::NetworkError code, QString message)
        : KestruneError(std::move(message))
        , m_code(code)
    {
    }

    QNetworkReply::NetworkError code() const { return m_code; }

    static NetworkError fromReply(const QNetworkReply &reply);
    static NetworkError timedOut();

private:
    QNetworkReply::NetworkError m_code;
};

} // namespace kestrune
