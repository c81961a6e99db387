#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <stdexcept>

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
    watchdog.start(timeoutMs);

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
