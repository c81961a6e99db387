#include "providers/ProviderStream.h"

#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "providers/LineSplitter.h"
#include "providers/NetworkAccess.h"
#include "providers/NetworkError.h"
#include "providers/StreamBodyReader.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace kestrune {

namespace {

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
    bool expired() const { return m_expired; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    bool m_expired = false;
};

// Errors that come from the HTTP status of the reply rather than from the transport.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolFailure
            && error != QNetworkReply::ProtocolUnknownError);
}

void logFailure(const QString &category, const std::exception_ptr &error)
{
    DiagnosticLogger::error(category, QStringLiteral("Stream failed: ") + describeException(error));
}

QCoro::Task<void> runRequest(
    ProviderStream::Options options, ProviderStream::Prepare prepare, ModelResponseStream out, CancellationToken cancel)
{
    CancellationRegistration registration(cancel, [out] { out.cancel(); });
    if (out.isCancelled())
        co_return;

    try {
        ProviderRequest prepared = prepare();
        StreamLineHandler &handler = *prepared.handler;
        ReplyPtr reply(NetworkAccess::shared()->post(prepared.request, prepared.body));
        out.setOnCancel([weak = QPointer<QNetworkReply>(reply.get())] {
            if (weak)
                weak->abort();
        });
        IdleWatchdog watchdog(reply.get(), Delay::scaled(options.idleTimeout));

        StreamBodyReader body(handler, out);
        std::optional<int> status; // known once the response head has arrived
        QByteArray refusedBody;

        for (;;) {
            if (!reply->isFinished() && reply->bytesAvailable() == 0)
                co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(-1));
            if (out.isCancelled())
                break;
            if (watchdog.expired())
                throw NetworkError::timedOut();
            if (!status) {
                const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (code.isValid()) {
                    status = code.toInt();
                } else if (reply->isFinished() && reply->error() != QNetworkReply::NoError) {
                    throw NetworkError::fromReply(*reply);
                } else if (reply->isFinished() || reply->bytesAvailable() > 0) {
                    std::rethrow_exception(handler.invalidResponseError());
                } else {
                    continue;
                }
            }
            const QByteArray chunk = reply->readAll();
            if (*status == 200) {
                if (!body.feed(chunk))
                    break;
            } else {
                refusedBody += chunk;
            }
            if (reply->isFinished() && reply->bytesAvailable() == 0)
                break;
        }
        watchdog.stop();

        if (body.wantsMore()) {
            if (watchdog.expired())
                throw NetworkError::timedOut();
            if (*status != 200) {
                if (!isStatusError(reply->error()))
                    throw NetworkError::fromReply(*reply);
                std::rethrow_exception(handler.refusedError(*status, LineSplitter::joinLines(refusedBody)));
            }
            if (reply->error() != QNetworkReply::NoError)
                throw NetworkError::fromReply(*reply);
            body.finish();
        }
        out.setOnCancel({});
        out.finish();
    } catch (...) {
        out.setOnCancel({});
        const std::exception_ptr error = std::current_exception();
        // A consumer that cancelled has gone: its aborted request is no failure worth a record.
        if (!out.isCancelled())
            logFailure(options.logCategory, error);
        out.fail(error);
    }
}

} // namespace

ModelResponseStream ProviderStream::start(Options options, Prepare prepare, CancellationToken cancel)
{
    ModelResponseStream out;
    // Runs on its own; the stream and the cancellation registration keep what it needs.
    runRequest(std::move(options), std::move(prepare), out, std::move(cancel));
    return out;
}

} // namespace kestrune
