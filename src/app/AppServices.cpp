/*
 * Carries out the launch and quit steps that AppDelegate orders, passing each one to the subsystem
 * that does the work. The steps share state through AppState, the MCP manager and the one
 * database, so their order matters though nothing here enforces it. Shutdown of the browser daemon
 * and of background commands comes in two halves, a stop and a later finish, and the caller does
 * other work between them. Interrupted runs must be read before stale ones are marked.
 */
#include "app/AppServices.h"

#include "app/AppState.h"
#include "app/ProcessHousekeeping.h"
#include "automation/HealthChecker.h"
#include "automation/HooksManager.h"
#include "automation/Playbooks.h"
#include "automation/SelfHealEngine.h"
#include "automation/SkillLoader.h"
#include "automation/TaskScheduler.h"
#include "core/DiagnosticLogger.h"
#include "mcp/MCPManager.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "persistence/TaskRunStore.h"
#include "process/BackgroundJobs.h"
#include "process/NodeService.h"
#include "process/ProcessRunner.h"
#include "tools/BrowserServicesController.h"

namespace kestrune {

DefaultAppServices::DefaultAppServices(
    ProcessHousekeeping &processes, OnboardingOpener openOnboarding, MemoryProblemTeller tellMemoryProblem)
    : m_processes(processes)
    , m_openOnboarding(std::move(openOnboarding))
    , m_tellMemoryProblem(std::move(tellMemoryProblem))
{
    // The callback captures nothing, so it does not depend on this object's lifetime, and it reads
    // the browser's state afresh each time it is called.
    HealthChecker::setBrowserStatusSource([] {
        auto *browser = AppState::shared().browserServices();
        return HealthChecker::BrowserStatus {
            browser->quilletDetected(), browser->daemon()->isRunning(), browser->daemonInstalled()};
    });
}

void DefaultAppServices::installBuiltInSkills()
{
    SkillLoader::installBuiltInSkills();
}

void DefaultAppServices::ensureMemoryFile()
{
    // The file is ensured whether or not a teller was given; only the report of a problem depends
    // on it.
    if (const std::optional<QString> problem = MemoryStore::ensureMemoryFile(); problem && m_tellMemoryProblem)
        m_tellMemoryProblem(*problem);
}

void DefaultAppServices::ensureHeartbeatFile()
{
    Playbooks::ensureHeartbeatFile();
}

void DefaultAppServices::ensureHooksFile()
{
    HooksManager::ensureHooksFile();
}

void DefaultAppServices::ensureMCPConfigFile()
{
    MCPManager::ensureConfigFile();
}

void DefaultAppServices::startScheduler()
{
    TaskScheduler::shared()->start();
}

int DefaultAppServices::markStaleRuns()
{
    // The count returned feeds AppDelegate's log line, which is written from 1 upwards; 0 stays
    // silent.
    return SessionResumer::markStaleRuns(TaskRunStore(AppDatabase::shared()));
}

QList<InterruptedSession> DefaultAppServices::findInterruptedSessions()
{
    return SessionResumer::findInterruptedSessions(TaskRunStore(AppDatabase::shared()));
}

void DefaultAppServices::setInterruptedSessions(const QList<InterruptedSession> &sessions)
{
    AppState::shared().setInterruptedSessions(sessions);
}

void DefaultAppServices::startBrowserDaemon()
{
    // AppDelegate tests the auto-start setting before it queues this step, so the setting is not
    // read again here.
    AppState::shared().browserServices()->startDaemonIfInstalled();
}

QCoro::Task<void> DefaultAppServices::checkQuilletConnection(CancellationToken cancel)
{
    co_await AppState::shared().browserServices()->checkQuilletConnection(std::move(cancel));
}

QCoro::Task<void> DefaultAppServices::connectMCPServers()
{
    co_await MCPManager::shared().connectAll();
}

QCoro::Task<void> DefaultAppServices::checkAndRepair(CancellationToken cancel)
{
    co_await SelfHealEngine::checkAndRepair(std::move(cancel));
}

void DefaultAppServices::showOnboarding()
{
    // An empty std::function throws when called, so without an opener this step does nothing.
    if (m_openOnboarding)
        m_openOnboarding();
}

void DefaultAppServices::stopBackgroundCommands()
{
    BackgroundJobs::stopAll();
    ProcessRunner::stopAll();
}

void DefaultAppServices::finishStoppingBackgroundCommands()
{
    BackgroundJobs::finishNow();
    ProcessRunner::finishNow();
    // This helper is reached in the second half only; stopBackgroundCommands() does not call it.
    m_processes.finishNow();
}

void DefaultAppServices::stopBrowserDaemon()
{
    AppState::shared().browserServices()->daemon()->stop();
}

void DefaultAppServices::hideBrowserWindow()
{
    AppState::shared().browserServices()->setVisible(false);
}

void DefaultAppServices::disconnectMCPServers()
{
    MCPManager::shared().disconnectAll();
}

void DefaultAppServices::finishStoppingBrowserDaemon()
{
    AppState::shared().browserServices()->daemon()->finishStopping();
}

void DefaultAppServices::closeDatabase()
{
    // Stores built on the shared database need it open, so this follows the quit notification and
    // the wait for file writes.
    AppDatabase::shared()->close();
}

void DefaultAppServices::flushLog()
{
    // Comes last in the quit, after the closing log line, so that line is flushed too.
    DiagnosticLogger::flush();
}

} // namespace kestrune
