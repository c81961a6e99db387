/*
 * Runs GET and POST through one coroutine, exchange(), on one shared manager. The timer, the
 * cancel token and the size limit can each end a transfer early, and all do it by aborting the
 * reply, which wakes the single co_await. The flags set by the timer and the limit then decide
 * which error the Reply carries.
 */
#include "net/LoopbackHttp.h"

#include "core/Delay.h"
#include "net/NetworkAccess.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace kestrune {

namespace {

QCoro::Task<LoopbackHttp::Reply> exchange(QByteArray verb, QNetworkRequest request, QByteArray body,
    std::chrono::milliseconds timeout, CancellationToken cancel = {})
{
    std::unique_ptr<QNetworkReply, LoopbackHttp::LaterDeleter> reply(
        verb == "POST" ? LoopbackHttp::network()->post(request, body) : LoopbackHttp::network()->get(request));
    QPointer<QNetworkReply> guard(reply.get());
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, guard] {
        // Set before the abort, which emits finished() before it returns: the waiting coroutine
        // may resume inside that call and must already find the flag.
        timedOut = true;
        if (guard)
            guard->abort();
    });
    timer.start(Delay::scaled(timeout));
    CancellationRegistration onCancel(cancel, [guard] {
        if (guard)
            guard->abort();
    });
    bool tooLarge = false;
    LoopbackHttp::limitSize(reply.get(), tooLarge);
    co_await reply.get();
    timer.stop();

    LoopbackHttp::Reply result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Both flags are checked before the status, because an aborted reply may already have received
    // its headers; its cut-off body would otherwise pass for an answer.
    if (timedOut) {
        result.error = QStringLiteral("The request timed out.");
    } else if (tooLarge) {
        result.error = QStringLiteral("The answer exceeded the 16 MiB limit.");
    } else if (status.isValid()) {
        // A 404 or 500 counts as answered too; judging the status is left to the caller.
        result.answered = true;
        result.status = status.toInt();
        result.body = reply->readAll();
    } else {
        result.error = reply->errorString();
    }
    co_return result;
}

} // namespace

QNetworkAccessManager *LoopbackHttp::network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setProxy(QNetworkProxy::NoProxy);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Runs while the application object is being destroyed, before it deletes its children, so
        // the manager is retired before its parent could delete it.
        qAddPostRoutine([] { NetworkAccess::retire(manager); });
    }
    return manager;
}

void LoopbackHttp::limitSize(QNetworkReply *reply, bool &tooLarge)
{
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &tooLarge] {
        // exchange() reads the body only at the end, so the unread bytes are everything received
        // so far. Exactly 16 MiB still passes.
        if (reply->bytesAvailable() > maxReplyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
}

void LoopbackHttp::LaterDeleter::operator()(QObject *object) const
{
    object->deleteLater();
}

QCoro::Task<LoopbackHttp::Reply> LoopbackHttp::get(
    QUrl url, std::chrono::milliseconds timeout, CancellationToken cancel)
{
    return exchange("GET", QNetworkRequest(url), {}, timeout, std::move(cancel));
}

QCoro::Task<LoopbackHttp::Reply> LoopbackHttp::post(
    QUrl url, QByteArray body, Headers headers, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    // A header name given twice keeps only the last value.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return exchange("POST", request, std::move(body), timeout);
}

} // namespace kestrune
