#include "providers/ProviderStream.h"

#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "providers/StreamLineSplitter.h"
#include "net/NetworkAccess.h"
#include "net/NetworkError.h"
#include "net/ReplyGuards.h"
#include "providers/StreamBodyReader.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace kestrune {

namespace {

// Errors that come from the HTTP status of the reply rather than from the transport.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolFailure
            && error != QNetworkReply::ProtocolUnknownError);
}

constexpr qsizetype maxRefusedBodyBytes = 1024 * 1024;
// Taken a piece at a time: a body that piled up unread is not copied whole.
constexpr qint64 maxChunkBytes = 1024 * 1024;

// One HTTP exchange: the reply as it arrives, its status check, and its conclusion.
class Exchange {
public:
    Exchange(ProviderRequest prepared, ModelResponseStream out, std::chrono::milliseconds idleTimeout,
        std::chrono::milliseconds settleTimeout)
        : m_settleTimeout(settleTimeout)
        , m_prepared(std::move(prepared))
        , m_out(std::move(out))
        , m_reply(NetworkAccess::shared()->post(m_prepared.request, m_prepared.body))
        , m_watchdog(m_reply.get(), idleTimeout)
        , m_body(*m_prepared.handler, m_out)
    {
        m_out.setOnCancel([weak = QPointer<QNetworkReply>(m_reply.get())] {
            if (weak)
                weak->abort();
        });
    }
    ~Exchange() { m_out.setOnCancel({}); }

    QNetworkReply *reply() const { return m_reply.get(); }
    bool waitsForData() const { return !m_reply->isFinished() && m_reply->bytesAvailable() == 0; }

    // Takes what has arrived. Returns false once reading is over.
    bool takeArrived()
    {
        if (m_out.isCancelled())
            return false;
        if (m_watchdog.expired()) {
            // A complete turn that only waited for trailing lines is closed, not failed.
            if (m_body.settling())
                return false;
            throw NetworkError::timedOut();
        }
        if (!m_status && !takeStatus())
            return true;
        const QByteArray chunk = m_reply->read(maxChunkBytes);
        if (*m_status == 200) {
            if (!m_body.feed(chunk))
                return false;
            if (m_body.settling() && !m_settleArmed) {
                m_settleArmed = true;
                m_watchdog.shorten(m_settleTimeout);
            }
        } else if (m_refusedBody.size() < maxRefusedBodyBytes) {
            // An error body is a sentence or a small JSON document; the rest is not kept.
            m_refusedBody += chunk.left(maxRefusedBodyBytes - m_refusedBody.size());
        }
        return !(m_reply->isFinished() && m_reply->bytesAvailable() == 0);
    }

    // After reading: throws what went wrong, or lets the handler close the turn.
    void conclude()
    {
        m_watchdog.stop();
        if (!m_body.wantsMore())
            return;
        if (m_body.settling()) {
            // Quiet, ended or broken off after the turn was complete: the turn stands.
            m_body.finish();
            return;
        }
        if (m_watchdog.expired())
            throw NetworkError::timedOut();
        StreamLineHandler &handler = *m_prepared.handler;
        if (*m_status != 200) {
            if (!isStatusError(m_reply->error()))
                throw NetworkError::fromReply(*m_reply);
            std::rethrow_exception(handler.refusedError(*m_status, StreamLineSplitter::joinLines(m_refusedBody)));
        }
        if (m_reply->error() != QNetworkReply::NoError)
            throw NetworkError::fromReply(*m_reply);
        m_body.finish();
    }

private:
    // Returns false while the response head has not arrived.
    bool takeStatus()
    {
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid()) {
            m_status = code.toInt();
            return true;
        }
        if (m_reply->isFinished() && m_reply->error() != QNetworkReply::NoError)
            throw NetworkError::fromReply(*m_reply);
        if (m_reply->isFinished() || m_reply->bytesAvailable() > 0)
            std::rethrow_exception(m_prepared.handler->invalidResponseError());
        return false;
    }

    const std::chrono::milliseconds m_settleTimeout;
    bool m_settleArmed = false;
    ProviderRequest m_prepared;
    ModelResponseStream m_out;
    ReplyPtr m_reply;
    IdleWatchdog m_watchdog;
    StreamBodyReader m_body;
    std::optional<int> m_status; // known once the response head has arrived
    QByteArray m_refusedBody;
};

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
        Exchange exchange(prepare(), out, Delay::scaled(options.idleTimeout), Delay::scaled(options.settleTimeout));
        do {
            if (exchange.waitsForData())
                co_await qCoro(exchange.reply()).waitForReadyRead(std::chrono::milliseconds(-1));
        } while (exchange.takeArrived());
        exchange.conclude();
        out.finish();
    } catch (const NetworkError &failure) {
        // Nothing listening, or no such host: the user needs to know which server and where.
        const bool unreached = failure.code() == QNetworkReply::ConnectionRefusedError
            || failure.code() == QNetworkReply::HostNotFoundError;
        const std::exception_ptr error = unreached ? std::make_exception_ptr(NetworkError(failure.code(),
                                             ProviderStream::connectionFailure(failure.message(), options)))
                                                   : std::current_exception();
        if (!out.isCancelled())
            logFailure(options.logCategory, error);
        out.fail(error);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A consumer that cancelled has gone: its aborted request is no failure worth a record.
        if (!out.isCancelled())
            logFailure(options.logCategory, error);
        out.fail(error);
    }
}

} // namespace

QString ProviderStream::connectionFailure(const QString &transportText, const Options &options)
{
    if (options.displayName.isEmpty() || !options.address.isValid())
        return transportText;
    const QString address = options.address.toString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
    QString text = transportText + u' ' + options.displayName + QStringLiteral(" did not answer at ") + address;
    if (options.addressInSettings)
        return text
            + QStringLiteral(": make sure it is running there, or change its address in Settings \u203A Model.");
    return text
        + QStringLiteral(": check your internet connection, or choose another provider in Settings \u203A Model.");
}

ModelResponseStream ProviderStream::start(Options options, Prepare prepare, CancellationToken cancel)
{
    ModelResponseStream out;
    // Runs on its own; the stream and the cancellation registration keep what it needs.
    runRequest(std::move(options), std::move(prepare), out, std::move(cancel));
    return out;
}

} // namespace kestrune
