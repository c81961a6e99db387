/*
 * Provides waits that a token can cut short, their length multiplied by one process-wide factor.
 * In `sleep` the timer and the cancellation callback push into the same stream, and the first
 * value to arrive is the result.
 */
#include "core/Delay.h"

#include "core/AsyncStream.h"

#include <QTimer>
#include <atomic>

namespace kestrune::Delay {

namespace {
std::atomic<double> g_scale{1.0};
}

void setScale(double scale)
{
    g_scale = scale;
}

double scale()
{
    return g_scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds duration)
{
    // The fraction is dropped: 60000 ms at scale 0.001 gives 60, but 5 ms at 0.1 gives 0.
    return std::chrono::milliseconds(qint64(double(duration.count()) * g_scale));
}

QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    AsyncStream<bool> outcome;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; a wait here must never end before its time.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [outcome] { outcome.push(true); });
    CancellationRegistration registration(token, [outcome] { outcome.push(false); });
    timer.start(scaled(duration));
    auto result = co_await outcome.next();
    co_return result.value_or(false);
}

} // namespace kestrune::Delay
