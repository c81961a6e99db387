#include "app/AppDelegate.h"

#include "app/AppServices.h"
#include "app/NotificationCenter.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/WriteJournal.h"
#include "platform/SecretService.h"

#include <QMetaObject>
#include <QPointer>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("App");

// Starts `work` on the main thread once the current slot has returned; start-up tasks queued
// one after another begin in that order.
void startLater(QObject *context, std::function<QCoro::Task<void>()> work)
{
    QMetaObject::invokeMethod(
        context,
        [work = std::move(work)]() {
            // Nothing awaits it: the coroutine runs on by itself and ends on its own.
            [](std::function<QCoro::Task<void>()> body) -> QCoro::Task<void> { co_await body(); }(work);
        },
        Qt::QueuedConnection);
}

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<AppServices> services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

AppDelegate::~AppDelegate()
{
    m_lifetime.cancel();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Crash capture is installed by the entry, before the database opens.
    DiagnosticLogger::info(kCategory, QStringLiteral("Kestrune launched"));

    m_services->installBuiltInSkills();
    m_services->ensureMemoryFile();
    m_services->ensureHeartbeatFile();
    m_services->ensureHooksFile();
    m_services->ensureMCPConfigFile();

    std::shared_ptr<AppServices> services = m_services;
    startLater(this, [services]() -> QCoro::Task<void> {
        services->startScheduler();
        co_return;
    });
    startLater(this, [services]() -> QCoro::Task<void> {
        // The interrupted runs are read before they are marked failed: afterwards none is
        // left running and the list would always be empty.
        const QList<InterruptedSession> interrupted = services->findInterruptedSessions();
        const int stale = services->markStaleRuns();
        if (stale >= 1)
            DiagnosticLogger::info(kCategory,
                QString::number(stale) + QStringLiteral(" interrupted session(s) detected from previous launch"));
        services->setInterruptedSessions(interrupted);
        co_return;
    });
    if (UserSettings::instance().boolean(QString(SettingsKeys::browserAutoStart), true)) {
        startLater(this, [services]() -> QCoro::Task<void> {
            services->startBrowserDaemon();
            co_return;
        });
    }
    startLater(this, [services, lifetime = m_lifetime]() -> QCoro::Task<void> {
        co_await services->checkQuilletConnection(lifetime);
    });
    startLater(this, [services]() -> QCoro::Task<void> { co_await services->connectMCPServers(); });
    startLater(this, [services, lifetime = m_lifetime]() -> QCoro::Task<void> {
        auto wait = Delay::sleep(healthCheckDelay, lifetime);
        if (!co_await std::move(wait))
            co_return;
        co_await services->checkAndRepair(lifetime);
    });

    if (m_registerHotKey)
        m_registerHotKey();
    if (m_addObservers)
        m_addObservers();

    if (!UserSettings::instance().boolean(QString(SettingsKeys::onboardingComplete), false))
        m_services->showOnboarding();
}

namespace {

// Waits, the event loop running, until no file write is under way or unrecorded, or its bound has passed.
void waitForFileWrites()
{
    if (WriteJournal::unsettled() == 0)
        return;
    DiagnosticLogger::info(kCategory, QStringLiteral("Waiting for a file write to be recorded"));
    if (!WriteJournal::waitUntilSettled(Delay::scaled(AppDelegate::fileWriteWait)))
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("A file write was not recorded before the quit; the next launch tells what it did"));
}

} // namespace

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    // A quit waits for nothing outside Kestrune: a keyring that does not answer is left behind.
    SecretService::abandonCalls();
    // First, while the database is open: a streaming chat keeps what streamed and closes its run.
    NotificationCenter::defaultCenter().post(NotificationCenter::applicationWillTerminate);
    // A file write under way is recorded with its undo before the database closes, if it ends
    // in time; past that, its entry stays for the next launch to tell what it did.
    waitForFileWrites();
    WriteJournal::beginQuit();
    m_lifetime.cancel();
    m_services->stopBackgroundCommands();
    m_services->stopBrowserDaemon();
    m_services->hideBrowserWindow();
    // The servers' wait runs within the daemon's grace and the commands', so the three are not
    // added up.
    m_services->disconnectMCPServers();
    m_services->finishStoppingBrowserDaemon();
    m_services->finishStoppingBackgroundCommands();
    // A run still going otherwise (a scheduled one) stays stored as running: the next launch
    // reports it interrupted.
    m_services->closeDatabase();
    DiagnosticLogger::info(kCategory, QStringLiteral("Kestrune quit"));
    m_services->flushLog();
}

} // namespace kestrune
