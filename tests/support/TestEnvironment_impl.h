#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <functional>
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

template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs)
{
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr error;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    watchdog.start(scaledTimeout(timeoutMs));

    if constexpr (std::is_void_v<T>) {
        auto wrapper = [](QCoro::Task<T> t, bool &done, std::exception_ptr &err, QEventLoop &l) -> QCoro::Task<void> {
            try {
                co_await std::move(t);
            } catch (...) {
                err = std::current_exception();
            }
            done = true;
            l.quit();
        };
        auto running = wrapper(std::move(task), finished, error, loop);
        if (!finished)
            loop.exec();
        if (!finished)
            throw std::runtime_error("runTask: the task did not finish in time");
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto wrapper = [](QCoro::Task<T> t, std::optional<T> &out, bool &done, std::exception_ptr &err,
                          QEventLoop &l) -> QCoro::Task<void> {
            try {
                out.emplace(co_await std::move(t));
            } catch (...) {
                err = std::current_exception();
            }
            done = true;
            l.quit();
        };
        auto running = wrapper(std::move(task), result, finished, error, loop);
        if (!finished)
            loop.exec();
        if (!finished)
            throw std::runtime_error("runTask: the task did not finish in time");
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace kestrune::test
