#pragma once

#include "core/CancellationToken.h"

#include <QObject>
#include <functional>
#include <memory>

namespace kestrune {

class AppServices;

// The application's two events: launched (default files, the six start-up tasks, the hot key,
// the observers, onboarding) and about to quit (browser daemon, MCP servers, database, log).
// Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds healthCheckDelay {3000}; // scaled by Delay
    // How long the quit waits for a file write under way to be recorded with its undo; scaled
    // by Delay. A write that outlasts it keeps its entry, and the next launch tells of it.
    static constexpr std::chrono::milliseconds fileWriteWait {10000};

    explicit AppDelegate(std::shared_ptr<AppServices> services, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Steps run before the observers and onboarding: the hot key's registration and the
    // window routing's observers; filled in by the application.
    void setRegisterHotKey(std::function<void()> step) { m_registerHotKey = std::move(step); }
    void setAddObservers(std::function<void()> step) { m_addObservers = std::move(step); }

    void applicationDidFinishLaunching();
    // Runs once; a second call does nothing.
    void applicationWillTerminate();

private:
    std::shared_ptr<AppServices> m_services;
    std::function<void()> m_registerHotKey;
    std::function<void()> m_addObservers;
    bool m_terminated = false;
    // Cancelled at quit and when the delegate goes: start-up waits end instead of outliving it.
    CancellationToken m_lifetime;
};

} // namespace kestrune
