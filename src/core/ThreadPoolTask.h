#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrune {

// Runs blocking work (large file reads and writes) on the global thread pool and resumes the
// awaiting coroutine on its own thread with the result. An exception thrown by `work` is
// rethrown to the awaiting coroutine, whatever its type (QFuture alone would swallow it).
// `pool` is the global pool unless work that blocks for long needs threads of its own.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> runOnThreadPool(Work work, QThreadPool *pool = QThreadPool::globalInstance())
{
    using Result = std::invoke_result_t<Work>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace kestrune
