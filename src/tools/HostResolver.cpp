/*
 * Resolves host names through Qt's asynchronous lookup and holds the process-wide resolver, which
 * can be replaced. A lookup is a race: the answer, a timer and the cancellation token each push an
 * outcome into one stream, and the first one read decides whether addresses are returned or an
 * error is thrown. The shared resolver is created on first demand, and access to it goes through a
 * mutex.
 */
#include "tools/HostResolver.h"

#include "core/AsyncStream.h"
#include "net/NetworkError.h"

#include <QHostInfo>
#include <QMutex>
#include <QTimer>

namespace kestrune {

namespace {

// Takes the answer through a slot named by its signature. Qt 6.4 never frees the callback object
// of a look-up made with a function that is aborted (a time-out, a cancel, a quit), so each
// would leak it with everything it holds.
class LookupAnswer : public QObject {
    Q_OBJECT

public:
    explicit LookupAnswer(std::function<void(const QHostInfo &)> onAnswer)
        : m_onAnswer(std::move(onAnswer))
    {
    }

public Q_SLOTS:
    void answered(const QHostInfo &info) { m_onAnswer(info); }

private:
    std::function<void(const QHostInfo &)> m_onAnswer;
};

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
        // The callbacks capture copies of this stream and push into the same queue, so whichever
        // fires first wakes the coroutine. Outcomes pushed later are never read.
        AsyncStream<Outcome> outcome;
        // The receiver ends the lookup's callback when this frame goes.
        LookupAnswer receiver([outcome](const QHostInfo &info) { outcome.push(Outcome {End::Answered, info}); });
        // The slot is matched by its text at run time, so renaming it or changing its parameter
        // compiles but no longer delivers an answer. The id is kept for the abort below.
        const int lookupId = QHostInfo::lookupHost(host, &receiver, SLOT(answered(QHostInfo)));
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [outcome] { outcome.push(Outcome {End::TimedOut, QHostInfo()}); });
        timer.start(m_timeout);
        CancellationRegistration registration(cancel, [outcome] {
            outcome.push(Outcome {End::Cancelled, QHostInfo()});
        });

        const std::optional<Outcome> result = co_await outcome.next();
        timer.stop();
        // A stream that ends without a value is treated like a cancellation. In both losing cases
        // the lookup is still pending, so it is aborted before the exception leaves the frame.
        if (!result || result->end != End::Answered) {
            QHostInfo::abortHostLookup(lookupId);
            if (result && result->end == End::TimedOut)
                throw NetworkError::timedOut();
            throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
        }
        // A lookup error and an answer without addresses give the same exception, so a caller that
        // gets a list can rely on at least one entry.
        if (result->info.error() != QHostInfo::NoError || result->info.addresses().isEmpty())
            throw notFound();
        co_return result->info.addresses();
    }

private:
    std::chrono::milliseconds m_timeout;
};

// The mutex guards the pointer, not the resolver's own work: resolve runs without this lock.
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
    // The qualification is needed: inside this member a bare current() would name the member
    // itself.
    Current &c = kestrune::current();
    QMutexLocker lock(&c.mutex);
    // Also covers the state after setCurrent(nullptr): the next call builds a fresh system
    // resolver with the default timeout. The caller shares ownership, so a later replacement does
    // not destroy the resolver while that pointer is held.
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

#include "HostResolver.moc"
