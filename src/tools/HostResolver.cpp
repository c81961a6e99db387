#include "tools/HostResolver.h"

#include "core/AsyncStream.h"
#include "net/NetworkError.h"

#include <QHostInfo>
#include <QMutex>
#include <QTimer>

namespace kestrune {

namespace {

class SystemHostResolver : public HostResolver {
public:
    explicit SystemHostResolver(std::chrono::milliseconds timeout)
        : m_timeout(timeout)
    {
    }

    QCoro::Task<QList<QHostAddress>> resolve(QString host, CancellationToken cancel) override
    {
        enum class End { Answered, TimedOut, Cancelled };
        struct Outcome {
            End end;
            QHostInfo info;
        };
        AsyncStream<Outcome> outcome;
        // The context object ends the lookup's callback when this frame goes.
        QObject context;
        const int lookupId = QHostInfo::lookupHost(host, &context, [outcome](const QHostInfo &info) {
            outcome.push(Outcome {End::Answered, info});
        });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [outcome] { outcome.push(Outcome {End::TimedOut, QHostInfo()}); });
        timer.start(m_timeout);
        CancellationRegistration registration(cancel, [outcome] {
            outcome.push(Outcome {End::Cancelled, QHostInfo()});
        });

        const std::optional<Outcome> result = co_await outcome.next();
        timer.stop();
        if (!result || result->end != End::Answered) {
            QHostInfo::abortHostLookup(lookupId);
            if (result && result->end == End::TimedOut)
                throw NetworkError::timedOut();
            throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
        }
        if (result->info.error() != QHostInfo::NoError || result->info.addresses().isEmpty())
            throw notFound();
        co_return result->info.addresses();
    }

private:
    std::chrono::milliseconds m_timeout;
};

struct Current {
    QMutex mutex;
    std::shared_ptr<HostResolver> resolver;
};

Current &current()
{
    static Current instance;
    return instance;
}

} // namespace

NetworkError HostResolver::notFound()
{
    return NetworkError(
        QNetworkReply::HostNotFoundError, QStringLiteral("A server with the specified hostname could not be found."));
}

std::shared_ptr<HostResolver> HostResolver::system(std::chrono::milliseconds timeout)
{
    return std::make_shared<SystemHostResolver>(timeout);
}

std::shared_ptr<HostResolver> HostResolver::current()
{
    Current &c = kestrune::current();
    QMutexLocker lock(&c.mutex);
    if (!c.resolver)
        c.resolver = system();
    return c.resolver;
}

void HostResolver::setCurrent(std::shared_ptr<HostResolver> resolver)
{
    Current &c = kestrune::current();
    QMutexLocker lock(&c.mutex);
    c.resolver = std::move(resolver);
}

} // namespace kestrune
