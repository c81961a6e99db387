#pragma once

#include "core/CancellationToken.h"
#include "persistence/SessionResumer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <memory>

namespace kestrune {

class AppDatabase;
class ProcessHousekeeping;

// Everything launch and quit reach outside the delegate, behind one interface so that the
// order of the steps can be checked with a recording stand-in. Main thread.
class AppServices {
public:
    virtual ~AppServices() = default;

    // The default files, each written only when missing; the old memory file is moved into the
    // memory store, and the user told when it has to stay.
    virtual void installBuiltInSkills() = 0;
    virtual void ensureMemoryFile() = 0;
    virtual void ensureHeartbeatFile() = 0;
    virtual void ensureHooksFile() = 0;
    virtual void ensureMCPConfigFile() = 0;

    // The six start-up tasks' work.
    virtual void startScheduler() = 0;
    virtual int markStaleRuns() = 0;
    virtual QList<InterruptedSession> findInterruptedSessions() = 0;
    virtual void setInterruptedSessions(const QList<InterruptedSession> &sessions) = 0;
    virtual void startBrowserDaemon() = 0;
    // The probe and the health check end early, reporting nothing, once `cancel` is cancelled:
    // a quit while they wait must not leave them waiting past the end.
    virtual QCoro::Task<void> checkQuilletConnection(CancellationToken cancel) = 0;
    virtual QCoro::Task<void> connectMCPServers() = 0;
    virtual QCoro::Task<void> checkAndRepair(CancellationToken cancel) = 0;

    // Shows "Welcome to Kestrune" on a first start.
    virtual void showOnboarding() = 0;

    // Quit.
    // Asks every shell command and hook still running, and what they left running in the
    // background, to end; returns at once.
    virtual void stopBackgroundCommands() = 0;
    virtual void stopBrowserDaemon() = 0;
    virtual void hideBrowserWindow() = 0;
    // Ends every MCP server within its own bound, without the event loop.
    virtual void disconnectMCPServers() = 0;
    // Waits for the stopped daemon, killing it once its grace has passed: one that ignores the
    // terminate request must not outlive the application.
    virtual void finishStoppingBrowserDaemon() = 0;
    // Waits for those commands and for whatever a killed supervisor left behind, continuing a
    // supervisor its tree keeps stopping, then kills what is left in every tree's cgroup:
    // nothing of a command outlives the application, and the wait has a bound whatever the
    // trees do.
    virtual void finishStoppingBackgroundCommands() = 0;
    virtual void closeDatabase() = 0;
    virtual void flushLog() = 0;
};

// The application's own services: the shared state, database, MCP manager and the files.
class DefaultAppServices : public AppServices {
public:
    using OnboardingOpener = std::function<void()>;
    // Told why the old memory file stays where it is.
    using MemoryProblemTeller = std::function<void(const QString &problem)>;
    // `processes` outlives the services, which finish it at quit once the commands have ended.
    DefaultAppServices(
        ProcessHousekeeping &processes, OnboardingOpener openOnboarding, MemoryProblemTeller tellMemoryProblem = {});

    void installBuiltInSkills() override;
    void ensureMemoryFile() override;
    void ensureHeartbeatFile() override;
    void ensureHooksFile() override;
    void ensureMCPConfigFile() override;
    void startScheduler() override;
    int markStaleRuns() override;
    QList<InterruptedSession> findInterruptedSessions() override;
    void setInterruptedSessions(const QList<InterruptedSession> &sessions) override;
    void startBrowserDaemon() override;
    QCoro::Task<void> checkQuilletConnection(CancellationToken cancel) override;
    QCoro::Task<void> connectMCPServers() override;
    QCoro::Task<void> checkAndRepair(CancellationToken cancel) override;
    void showOnboarding() override;
    void stopBackgroundCommands() override;
    void stopBrowserDaemon() override;
    void hideBrowserWindow() override;
    void disconnectMCPServers() override;
    void finishStoppingBrowserDaemon() override;
    void finishStoppingBackgroundCommands() override;
    void closeDatabase() override;
    void flushLog() override;

private:
    ProcessHousekeeping &m_processes;
    OnboardingOpener m_openOnboarding;
    MemoryProblemTeller m_tellMemoryProblem;
};

} // namespace kestrune
