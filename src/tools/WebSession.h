#pragma once

#include "core/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <chrono>

namespace kestrune {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One GET of the web tools.
struct WebRequest {
    QUrl url;
    HttpHeaders headers; // sent on every hop
    HttpHeaders originHeaders; // secrets: sent only while a hop stays on the first URL's origin
    std::chrono::milliseconds idleTimeout {20000}; // no byte for this long ends the request
    qint64 maxBodyBytes = -1; // beyond this the body is cut and the transfer stopped; < 0: no cap
};

struct WebResponse {
    bool isHttp = false;
    int status = 0;
    QUrl url; // where the response came from, after the redirects that were followed
    QByteArray contentType; // the Content-Type header as sent, empty when absent
    QByteArray body;
    bool bodyCut = false; // the body went beyond maxBodyBytes and holds only its first bytes
};

// A fresh HTTP session for one web tool request: its own client and cookies, no shared
// connections, and its own redirect handling. Before the request and before every redirect hop
// the target passes the URL safety check, and the connection goes to the address that check
// vetted, so a name cannot resolve differently between the check and the request. A refused
// hop is not followed: the redirect response itself is the result. At most maxRedirects hops.
class WebSession {
public:
    static constexpr int maxRedirects = 10;

    // Throws the safety check's refusal for the first URL, NetworkError for transport failures
    // (including time-out, cancellation and too many redirects). Main thread.
    static QCoro::Task<WebResponse> fetch(WebRequest request, CancellationToken cancel);
};

} // namespace kestrune
