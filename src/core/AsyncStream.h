#pragma once

#include <QtGlobal>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrune {

// Unbounded single-consumer channel for the main thread. The producer never waits: push()
// buffers or hands the item straight to a waiting consumer. `co_await stream.next()` yields
// the next item, std::nullopt at the end (or after cancel()), and rethrows a failure once the
// items before it are consumed. Copies share one channel.
template <typename T>
class AsyncStream {
    struct State {
        std::deque<T> items;
        bool finished = false;
        bool cancelled = false;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        std::function<void()> onCancel;
    };

public:
    AsyncStream() : d(std::make_shared<State>()) {}

    // Producer side.
    void push(T item) const
    {
        if (d->finished || d->cancelled)
            return;
        d->items.push_back(std::move(item));
        wake();
    }
    void finish() const
    {
        if (d->finished)
            return;
        d->finished = true;
        wake();
    }
    void fail(std::exception_ptr error) const
    {
        if (d->finished)
            return;
        d->error = std::move(error);
        d->finished = true;
        wake();
    }
    template <typename E>
    void failWith(E error) const
    {
        fail(std::make_exception_ptr(std::move(error)));
    }
    // Called once when the consumer cancels; a producer aborts its work here.
    void setOnCancel(std::function<void()> onCancel) const
    {
        if (d->cancelled) {
            if (onCancel)
                onCancel();
            return;
        }
        d->onCancel = std::move(onCancel);
    }
    bool isCancelled() const { return d->cancelled; }
    bool isFinished() const { return d->finished; }

    // Consumer side: stop consuming. Buffered items are dropped, a waiting consumer wakes
    // with std::nullopt at once, and the producer's cancel handler runs.
    void cancel() const
    {
        if (d->cancelled)
            return;
        d->cancelled = true;
        d->items.clear();
        auto keep = d;
        if (auto onCancel = std::move(keep->onCancel)) {
            keep->onCancel = nullptr;
            onCancel();
        }
        wake();
    }
    qsizetype pending() const { return qsizetype(d->items.size()); }

    struct NextAwaiter {
        std::shared_ptr<State> d;
        bool await_ready() const noexcept { return !d->items.empty() || d->finished || d->cancelled; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { d->waiter = handle; }
        std::optional<T> await_resume()
        {
            if (d->cancelled)
                return std::nullopt;
            if (!d->items.empty()) {
                std::optional<T> item(std::move(d->items.front()));
                d->items.pop_front();
                return item;
            }
            if (d->error)
                std::rethrow_exception(d->error);
            return std::nullopt;
        }
    };
    NextAwaiter next() const { return NextAwaiter{d}; }

private:
    void wake() const
    {
        if (auto handle = std::exchange(d->waiter, nullptr)) {
            auto keep = d; // the consumer may drop its last copy while it runs
            handle.resume();
        }
    }

    std::shared_ptr<State> d;
};

} // namespace kestrune
