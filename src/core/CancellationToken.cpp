/*
 * Implements the shared cancellation flag and its callbacks. Copies of a token point to one State;
 * cancel() sets the flag there and runs the registered callbacks in order, and child() links a
 * second State to the first through such a callback.
 */
#include "core/CancellationToken.h"

#include <utility>

namespace kestrune {

struct CancellationToken::State {
    bool cancelled = false;
    int nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> callbacks;
};

CancellationToken::CancellationToken() : d(std::make_shared<State>()) {}

void CancellationToken::cancel() const
{
    if (d->cancelled)
        return;
    // Set before the callbacks run, so a nested cancel() returns at once and a callback added
    // meanwhile runs immediately.
    d->cancelled = true;
    // Callbacks may add or remove callbacks or drop the last copy of this token.
    auto keep = d;
    auto callbacks = std::move(keep->callbacks);
    keep->callbacks.clear();
    for (auto &entry : callbacks)
        entry.second();
}

bool CancellationToken::isCancelled() const
{
    return d->cancelled;
}

int CancellationToken::onCancel(std::function<void()> callback) const
{
    if (d->cancelled) {
        callback();
        return 0;
    }
    const int id = d->nextId++;
    d->callbacks.emplace_back(id, std::move(callback));
    return id;
}

void CancellationToken::removeCallback(int id) const
{
    if (id == 0)
        return;
    auto &callbacks = d->callbacks;
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
        if (it->first == id) {
            callbacks.erase(it);
            return;
        }
    }
}

CancellationToken CancellationToken::child() const
{
    CancellationToken child;
    // Held weakly so that a long-lived parent does not keep finished children alive. If the parent
    // is already cancelled, onCancel() runs the callback at once and the child is returned
    // cancelled.
    std::weak_ptr<State> weakChild = child.d;
    onCancel([weakChild] {
        if (auto state = weakChild.lock()) {
            CancellationToken token;
            token.d = state;
            token.cancel();
        }
    });
    return child;
}

CancellationRegistration::CancellationRegistration(const CancellationToken &token, std::function<void()> callback)
    : m_token(token), m_id(token.onCancel(std::move(callback)))
{
}

CancellationRegistration::~CancellationRegistration()
{
    m_token.removeCallback(m_id);
}

} // namespace kestrune
