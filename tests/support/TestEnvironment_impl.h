#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// QTRY_VERIFY, QTRY_COMPARE and their _WITH_TIMEOUT forms wait as long as the build needs
// (timeFactor()); a test that includes <QTest> after this header keeps this definition too.
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                                       \
    const int qt_test_step = timeout < 350 ? timeout / 7 + 1 : 50;                                                     \
    const int qt_test_timeoutValue = ::kestrune::test::scaledTimeout(timeout);                                         \
    {QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step)} QTRY_TIMEOUT_DEBUG_IMPL(                                \
        expr, qt_test_timeoutValue, qt_test_step)

namespace kestrune::test {

namespace detail {

// What a task run by runTask shares with the call: a task given up at its time-out runs on
// (QCoro cannot stop it) and finds the call gone rather than writing to its stack.
template <typename T> struct TaskOutcome {
    bool finished = false;
    std::exception_ptr error;
    std::optional<T> value;
    QEventLoop *loop = nullptr;
};
template <> struct TaskOutcome<void> {
    bool finished = false;
    std::exception_ptr error;
    QEventLoop *loop = nullptr;
};

} // namespace detail

template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs)
{
    const auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(scaledTimeout(timeoutMs));
        auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<detail::TaskOutcome<T>> out) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>)
                    co_await std::move(t);
                else
                    out->value.emplace(co_await std::move(t));
            } catch (...) {
                out->error = std::current_exception();
            }
            out->finished = true;
            if (out->loop)
                out->loop->quit();
        };
        auto running = wrapper(std::move(task), outcome);
        if (!outcome->finished)
            loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->finished)
        throw std::runtime_error("runTask: the task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace kestrune::test
