#pragma once

#include "core/AsyncStream.h"
#include "core/CancellationToken.h"
#include "core/Delay.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace kestrune {

// Races `work` against a timer (scaled by Delay). Whichever ends first decides: the work's
// value, or std::nullopt when the timer or the parent token ended first. The losing work is
// cancelled through its token, never left waiting for nothing. Errors of the work propagate.
template <typename T>
QCoro::Task<std::optional<T>> raceTimeout(std::function<QCoro::Task<T>(CancellationToken)> work,
                                          std::chrono::milliseconds timeout, CancellationToken parent = {})
{
    CancellationToken token = parent.child();
    AsyncStream<std::optional<T>> outcome;

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [outcome, token] {
        outcome.push(std::nullopt);
        token.cancel();
    });
    CancellationRegistration registration(token, [outcome] { outcome.push(std::nullopt); });
    timer.start(Delay::scaled(timeout));

    // Detached: it keeps running until the work observes its cancellation.
    [](QCoro::Task<T> task, AsyncStream<std::optional<T>> out) -> QCoro::Task<void> {
        try {
            out.push(std::optional<T>(co_await std::move(task)));
        } catch (...) {
            out.fail(std::current_exception());
        }
    }(work(token), outcome);

    auto result = co_await outcome.next();
    timer.stop();
    if (!result)
        co_return std::nullopt;
    if (!*result)
        token.cancel();
    co_return std::move(*result);
}

} // namespace kestrune
