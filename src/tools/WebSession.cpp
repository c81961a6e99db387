/*
 * Performs a GET and follows its redirects by hand, so that every target is vetted before a
 * connection is made. fetch holds the current URL together with its vetted address and loops:
 * pinnedRequest aims the request at that address, runHop transfers one response, and a redirect
 * supplies the next URL. Idle time-out and cancellation act inside runHop, where they abort the
 * transfer and surface as NetworkError.
 */
#include "tools/WebSession.h"

#include "core/Delay.h"
#include "core/Tool.h"
#include "net/NetworkError.h"
#include "net/ReplyGuards.h"
#include "tools/UrlSafety.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace kestrune {

namespace {

// Lets a unique_ptr release a QObject through the event loop, so the object is not destroyed
// inside one of its own signals that resumed the coroutine.
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

NetworkError cancelledError()
{
    return NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
}

// Failures of the connection itself; the errors Qt derives from an HTTP status are answers.
bool isTransportFault(QNetworkReply::NetworkError error)
{
    // Qt numbers connection and proxy errors below 200 and errors such as "not found" above it.
    // ProtocolFailure lies higher but also means that no usable answer came.
    return (error != QNetworkReply::NoError && int(error) < 200) || error == QNetworkReply::ProtocolFailure;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Origin {
    QString scheme;
    QString host;
    int port = -1;
    bool operator==(const Origin &) const = default;
};

// Fills in the default port so that an https URL with an explicit 443 equals one without a port.
Origin originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return Origin {scheme, UrlSafety::bareHost(url), url.port(scheme == QLatin1String("https") ? 443 : 80)};
}

// The request goes to the vetted address; the name stays in the Host header and, for TLS, in
// the server name and the certificate check.
QNetworkRequest pinnedRequest(const QUrl &url, const QHostAddress &address, const HttpHeaders &headers)
{
    QNetworkRequest request;
    QUrl target = url;
    QHostAddress literal;
    // A host that is already an IP address needs no rewriting; only names are replaced by the
    // vetted address.
    if (!literal.setAddress(UrlSafety::bareHost(url))) {
        // The encoded form of an international name is plain ASCII, so toLatin1() loses nothing.
        const QString name = url.host(QUrl::FullyEncoded);
        target.setHost(address.toString());
        QByteArray host = name.toLatin1();
        if (url.port() != -1)
            host += ':' + QByteArray::number(url.port());
        request.setRawHeader("Host", host);
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            request.setPeerVerifyName(name);
        // HTTP/2 would name the address, not the host, as the request's authority.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    request.setUrl(target);
    // Redirects followed by Qt itself would bypass the address check and the origin test in fetch.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

struct Hop {
    WebResponse response;
    QByteArray location;
};

// Reads one response to its end or to the body cap, without interpreting redirects. The manager
// must outlive the call.
QCoro::Task<Hop> runHop(QNetworkAccessManager *manager, QNetworkRequest request, QUrl url, qint64 maxBodyBytes,
    std::chrono::milliseconds idleTimeout, CancellationToken cancel)
{
    ReplyPtr reply(manager->get(request));
    IdleWatchdog watchdog(reply.get(), Delay::scaled(idleTimeout));
    bool cancelled = false;
    // The flag is set before abort(), so that a wait woken by the abort already finds it. The
    // callback refers to the local flag, hence the registration is declared after it and destroyed
    // before it.
    CancellationRegistration registration(cancel, [&cancelled, guard = QPointer<QNetworkReply>(reply.get())] {
        cancelled = true;
        if (guard)
            guard->abort();
    });

    Hop hop;
    WebResponse &response = hop.response;
    response.url = url;
    for (;;) {
        // Waits only when nothing is buffered, since bytes already there may bring no further
        // signal. The wait has no limit of its own; the watchdog ends a stalled transfer.
        if (reply->bytesAvailable() == 0 && !reply->isFinished())
            co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(-1));
        if (cancelled)
            throw cancelledError();
        if (watchdog.expired())
            throw NetworkError::timedOut();
        response.body += reply->readAll();
        // With a cap of 100, 60 bytes held and 70 arriving, the body is cut to 100. A body of
        // exactly 100 bytes is not marked as cut.
        if (maxBodyBytes >= 0 && response.body.size() > maxBodyBytes) {
            response.body.truncate(maxBodyBytes);
            response.bodyCut = true;
            reply->abort();
            break;
        }
        // A finished reply can still hold unread bytes, so both conditions are needed.
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
    }

    const QNetworkReply::NetworkError error = reply->error();
    // The abort after a cut leaves a cancellation error on the reply, which must not turn the
    // shortened body into a failure.
    if (!response.bodyCut && isTransportFault(error))
        throw NetworkError::fromReply(*reply);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError && !response.bodyCut)
            throw NetworkError::fromReply(*reply);
        co_return hop;
    }
    response.isHttp = true;
    response.status = status.toInt();
    response.contentType = reply->rawHeader("Content-Type");
    hop.location = reply->rawHeader("Location");
    co_return hop;
}

} // namespace

QCoro::Task<WebResponse> WebSession::fetch(WebRequest request, CancellationToken cancel)
{
    if (cancel.isCancelled())
        throw cancelledError();
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    const Origin firstOrigin = originOf(request.url);
    QUrl url = request.url;
    QHostAddress address = co_await UrlSafety::vetAddress(url, cancel);
    for (int hops = 0;; ++hops) {
        // Built anew for each hop, so origin headers added for one hop do not carry over to the
        // next.
        HttpHeaders headers = request.headers;
        if (originOf(url) == firstOrigin)
            headers += request.originHeaders;
        Hop hop = co_await runHop(manager.get(), pinnedRequest(url, address, headers), url, request.maxBodyBytes,
            request.idleTimeout, cancel);
        const WebResponse &response = hop.response;
        // A redirect status without a Location header is returned as an ordinary answer.
        if (!response.isHttp || !isRedirect(response.status) || hop.location.isEmpty() || response.bodyCut)
            co_return std::move(hop.response);
        // Location may be relative, so it is resolved against the URL of this hop, not the first
        // one.
        const QUrl next = url.resolved(QUrl(QString::fromUtf8(hop.location)));
        if (!next.isValid())
            co_return std::move(hop.response);
        // hops is 0 for the first request, so ten redirects are followed, and an eleventh throws.
        if (hops == maxRedirects)
            throw NetworkError(QNetworkReply::TooManyRedirectsError, QStringLiteral("too many HTTP redirects"));
        // A hop the check refuses is not followed; the redirect itself is the answer.
        try {
            address = co_await UrlSafety::vetAddress(next, cancel);
        } catch (const ToolError &) {
            co_return std::move(hop.response);
        }
        // Changed only once the new address has been vetted, so url and address belong together on
        // every round.
        url = next;
    }
}

} // namespace kestrune
