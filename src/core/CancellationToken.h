#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

// Shared, copyable cancellation flag. Copies observe the same state; child() tokens are
// cancelled with their parent but can also be cancelled alone (a tool call inside a run).
// Main-thread object: callbacks run synchronously on the thread that calls cancel().
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;

    // Runs `callback` once when the token is cancelled (at once if it already is).
    // Returns an id for removeCallback(); 0 when it ran at once.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;

    CancellationToken child() const;

    bool operator==(const CancellationToken &other) const { return d == other.d; }

private:
    struct State;
    std::shared_ptr<State> d;
};

// Removes its callback when it goes out of scope, so a finished operation is not called back.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(const CancellationToken &token, std::function<void()> callback);
    ~CancellationRegistration();
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;

private:
    CancellationToken m_token;
    int m_id = 0;
};

} // namespace kestrune
