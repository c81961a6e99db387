/*
 * Finds a local browser daemon and exchanges HTTP requests with it. resolveDaemonURL() probes the
 * candidate addresses and caches the first that answers and belongs to the current user;
 * postToDaemon() and getFromDaemon() do not probe, but build their request on that cached base, or
 * on the configured daemon base when none is cached. Both run through exchange(), which throws on
 * transport trouble and hands back any HTTP status, and the two read functions then turn a status
 * of 400 or more into a tool error. Configuration, cached base and token live in one process-wide
 * state.
 */
#include "tools/BrowserDaemonClient.h"

#include "net/LoopbackHttp.h"

#include "core/Delay.h"
#include "core/Graphemes.h"
#include "core/KestruneError.h"
#include "core/Tool.h"
#include "process/ListeningSocketOwner.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <memory>

namespace kestrune {

namespace {

const QString cancelledText = QStringLiteral("Operation canceled");
const QString timedOutText = QStringLiteral("The request timed out.");
const QString tooLargeText = QStringLiteral("The browser daemon's answer exceeded the 16 MiB limit.");

struct State {
    BrowserDaemonClient::Config config = BrowserDaemonClient::Config::standard();
    // Empty until a probe succeeds, and emptied again when a later probe of it fails.
    std::optional<QString> cachedBaseURL;
    QString token;
};

State &state()
{
    // The state has no lock, so once an application object exists it may be used only from that
    // object's thread. The check runs only in builds with asserts enabled.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    static State s;
    return s;
}


// The defaults stand for a reply that finished without any HTTP status; callers test isHttp before
// they read the rest.
struct HttpExchange {
    bool isHttp = false;
    int status = 0;
    QByteArray body;
};

void throwIfCancelled(const CancellationToken &cancel)
{
    if (cancel.isCancelled())
        throw KestruneError(cancelledText);
}

// Errors of the connection itself, as opposed to the ones Qt derives from an HTTP status.
bool isTransportFault(QNetworkReply::NetworkError error)
{
    // Qt numbers connection and proxy errors below 200, while content and server errors come from
    // statuses: a 404 arrives as 203 and a 500 as 401, so neither counts here. ProtocolFailure
    // lies above 200 and has to be named.
    return (error != QNetworkReply::NoError && int(error) < 200) || error == QNetworkReply::ProtocolFailure;
}

// One request with a time-out for the whole exchange. A failure of the transport (refused,
// timed out, cancelled) throws its own description; any HTTP response is returned.
QCoro::Task<HttpExchange> exchange(QNetworkRequest request, QByteArray verb, QByteArray body,
    std::chrono::milliseconds timeout, CancellationToken cancel)
{
    // A call cancelled beforehand sends nothing.
    throwIfCancelled(cancel);
    QNetworkAccessManager *manager = LoopbackHttp::network();
    // Any verb but "POST" goes out as a GET, without the body.
    std::unique_ptr<QNetworkReply, LoopbackHttp::LaterDeleter> reply(
        verb == "POST" ? manager->post(request, body) : manager->get(request));
    // The callbacks below may run when the reply is already gone; the guarded pointer is null
    // then.
    QPointer<QNetworkReply> guard(reply.get());
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // abort() finishes the reply and so resumes the wait below. The flag records that the timer
    // did it, since the reply's own error would not tell.
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, guard] {
        timedOut = true;
        if (guard)
            guard->abort();
    });
    timer.start(timeout);
    CancellationRegistration registration(cancel, [guard] {
        if (guard)
            guard->abort();
    });
    // Answers are small JSON documents (screenshots go to files): a peer that sends without
    // end must not grow memory until the process dies.
    bool tooLarge = false;
    LoopbackHttp::limitSize(reply.get(), tooLarge);
    co_await reply.get();
    timer.stop();

    // Qt reports OperationCanceledError for any aborted reply, so the two flags are asked first;
    // otherwise a time-out would read as a cancellation.
    if (timedOut)
        throw KestruneError(timedOutText);
    if (tooLarge)
        throw KestruneError(tooLargeText);
    const QNetworkReply::NetworkError error = reply->error();
    // Has to come before the transport check, which this error would also match.
    if (error == QNetworkReply::OperationCanceledError)
        throw KestruneError(cancelledText);
    if (isTransportFault(error))
        throw KestruneError(reply->errorString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError)
            throw KestruneError(reply->errorString());
        co_return HttpExchange {};
    }
    co_return HttpExchange {true, status.toInt(), reply->readAll()};
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call. The decoding happens on conversion to QString, so hasError() means something only
    // after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Only a server on the loopback interface whose listening socket is the current user's counts.
bool isOwnLoopbackServer(const QUrl &url, const QString &procNetDirectory)
{
    // Compared as text: "localhost" or "::1" does not pass.
    if (url.host() != QLatin1String("127.0.0.1"))
        return false;
    // An address without a port means 80. The range check keeps the narrowing to quint16 from
    // turning a bad port into another one.
    const int port = url.port(80);
    return port > 0 && port <= 65535 && ListeningSocketOwner::ownedByCurrentUser(quint16(port), procNetDirectory);
}

// Takes its arguments by value, as a coroutine's references could outlive what they refer to while
// it is suspended. An answer with status 200 is not enough: the listening socket must also be the
// current user's.
QCoro::Task<bool> probe(
    QString base, std::chrono::milliseconds timeout, QString procNetDirectory, CancellationToken cancel)
{
    const QUrl url(base + QStringLiteral("/health"), QUrl::StrictMode);
    if (!url.isValid())
        co_return false;
    try {
        const HttpExchange reply = co_await exchange(QNetworkRequest(url), "GET", {}, timeout, cancel);
        if (!reply.isHttp || reply.status != 200)
            co_return false;
    } catch (const KestruneError &) {
        // A cancellation ends here too and looks like a failed probe, so callers check the token
        // themselves afterwards.
        co_return false;
    }
    co_return isOwnLoopbackServer(url, procNetDirectory);
}

// The request address: the cached base (or the daemon's) joined with the path as plain text.
QNetworkRequest requestFor(const QString &path)
{
    const State &s = state();
    // The same string decides below whether the token is sent, by exact comparison: with the
    // standard configuration a cached base on port 8766 gets it, one on 8765 does not.
    const QString base = s.cachedBaseURL.value_or(s.config.daemonBase);
    const QString joined = base + path;
    // The path must bring its own leading slash and any query already encoded, as nothing is added
    // at the join and strict mode refuses malformed text instead of repairing it.
    const QUrl url(joined, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw ToolError::executionFailed(QStringLiteral("Invalid browser daemon URL: ") + joined);
    QNetworkRequest request(url);
    request.setRawHeader("X-Agent", "Kestrune");
    // The daemon's secret goes to the daemon's own address and nowhere else.
    if (base == s.config.daemonBase && !s.token.isEmpty())
        request.setRawHeader(BrowserDaemonClient::tokenHeader, s.token.toUtf8());
    return request;
}

} // namespace

BrowserDaemonClient::Config BrowserDaemonClient::Config::standard()
{
    Config config;
    // Tried in this order, so 8765 wins when both answer.
    config.candidates = {QStringLiteral("http://127.0.0.1:8765"), QStringLiteral("http://127.0.0.1:8766")};
    config.daemonBase = QStringLiteral("http://127.0.0.1:8766");
    return config;
}

const BrowserDaemonClient::Config &BrowserDaemonClient::config()
{
    // A reference into the shared state: a later setConfig() changes what it shows.
    return state().config;
}

void BrowserDaemonClient::setConfig(Config config)
{
    // Leaves the cached base and the token as they are; clearCachedBaseURL() drops the base.
    state().config = std::move(config);
}

QString BrowserDaemonClient::notReachableText()
{
    return QStringLiteral("No browser daemon is reachable. Start the built-in browser from Settings > Browser, or "
                          "install Quillet for full capabilities.");
}

std::optional<QString> BrowserDaemonClient::cachedBaseURL()
{
    return state().cachedBaseURL;
}

void BrowserDaemonClient::clearCachedBaseURL()
{
    state().cachedBaseURL.reset();
}

QString BrowserDaemonClient::daemonToken()
{
    return state().token;
}

void BrowserDaemonClient::setDaemonToken(const QString &token)
{
    state().token = token;
}

QString BrowserDaemonClient::renewDaemonToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // Fills the 32 bytes as 8 words from the system's generator, so none stays uninitialized. As
    // hex they make 64 ASCII characters, which fit a header unchanged.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    state().token = QString::fromLatin1(bytes.toHex());
    return state().token;
}

QCoro::Task<QString> BrowserDaemonClient::resolveDaemonURL(CancellationToken cancel)
{
    // A copy, because setConfig() may replace the shared one while this coroutine is suspended.
    const Config config = state().config;
    if (const std::optional<QString> cached = state().cachedBaseURL) {
        if (co_await probe(*cached, config.cachedProbeTimeout, config.procNetDirectory, cancel))
            co_return *cached;
        // Checked before the reset, so that a cancelled probe does not cost a base that may still
        // be good.
        throwIfCancelled(cancel);
        state().cachedBaseURL.reset();
    }
    for (const QString &candidate : config.candidates) {
        // Each failed attempt is followed by a pause, the last one included: two candidates with
        // three attempts each make six probes and six pauses before the error.
        for (int attempt = 0; attempt < config.attemptsPerCandidate; ++attempt) {
            if (co_await probe(candidate, config.probeTimeout, config.procNetDirectory, cancel)) {
                // From here on requestFor() builds on this base.
                state().cachedBaseURL = candidate;
                co_return candidate;
            }
            throwIfCancelled(cancel);
            co_await Delay::sleep(config.pause, cancel);
            throwIfCancelled(cancel);
        }
    }
    // The failure is not remembered: the next call probes all candidates again.
    throw ToolError::executionFailed(notReachableText());
}

QCoro::Task<QJsonObject> BrowserDaemonClient::postToDaemon(QString path, QJsonObject body, CancellationToken cancel)
{
    QNetworkRequest request = requestFor(path);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const HttpExchange reply = co_await exchange(request, "POST", payload, state().config.postTimeout, cancel);
    // Kept apart from HTTP errors, as there is no status or body to report.
    if (!reply.isHttp)
        throw ToolError::executionFailed(QStringLiteral("Non-HTTP response from browser daemon"));

    co_return readPostAnswer(reply.status, reply.body);
}

QJsonObject BrowserDaemonClient::readPostAnswer(int status, const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that is no JSON object, be it an array or broken text, counts as an empty object;
    // below 400 the caller gets just that, without an error.
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    if (status >= 400) {
        const QJsonValue category = object.value(QLatin1String("category"));
        const QJsonValue error = object.value(QLatin1String("error"));
        const QString message
            = error.isString() ? error.toString() : decodeUtf8(body).value_or(QStringLiteral("unknown error"));
        // A 409 with category "busy" and error "tab in use" reads "Browser daemon busy (409): tab
        // in use". Without an error string the whole body stands in as the message, or "unknown
        // error" if it is not UTF-8.
        throw ToolError::executionFailed(QStringLiteral("Browser daemon ")
            + (category.isString() ? category.toString() : QString()) + QStringLiteral(" (")
            + QString::number(status) + QStringLiteral("): ") + message);
    }
    return object;
}

QCoro::Task<QString> BrowserDaemonClient::getFromDaemon(QString path, CancellationToken cancel)
{
    const QNetworkRequest request = requestFor(path);
    const HttpExchange reply = co_await exchange(request, "GET", {}, state().config.getTimeout, cancel);
    if (!reply.isHttp)
        throw ToolError::executionFailed(QStringLiteral("Non-HTTP response from browser daemon"));
    co_return readGetAnswer(reply.status, reply.body);
}

QString BrowserDaemonClient::readGetAnswer(int status, const QByteArray &body)
{
    const std::optional<QString> text = decodeUtf8(body);
    if (status >= 400)
        throw ToolError::executionFailed(QStringLiteral("Browser daemon error (") + QString::number(status)
            + QStringLiteral("): ") + text.value_or(QStringLiteral("unknown error")));
    // A successful answer that is not UTF-8 comes back as empty text, not as an error.
    return Graphemes::truncated(text.value_or(QString()), maxTextLength, QStringLiteral("\n[truncated]"));
}

} // namespace kestrune
