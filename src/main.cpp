#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/DataFaultNotices.h"
#include "app/DatabaseLaunch.h"
#include "app/DatabaseWarnings.h"
#include "app/DefaultWindowFactory.h"
#include "app/MenuBarViewModel.h"
#include "app/MenuBarWindow.h"
#include "app/ProcessHousekeeping.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/UiEngine.h"
#include "app/UpdateChecker.h"
#include "app/WindowRouter.h"
#include "automation/AutomationWiring.h"
#include "automation/TaskScheduler.h"
#include "chat/ChatWindowView.h"
#include "chat/TipGenerator.h"
#include "core/DiagnosticLogger.h"
#include "core/TemporaryFileNotes.h"
#include "core/UserSettings.h"
#include "onboarding/OnboardingWindows.h"
#include "persistence/AppDatabase.h"
#include "platform/DesktopNotifier.h"
#include "platform/DisplayCheck.h"
#include "platform/GlobalHotKey.h"
#include "platform/ShaderCacheGuard.h"
#include "settings/GeneralSettingsViewModel.h"
#include "settings/SettingsWindowController.h"
#include "tools/FileWriteRecovery.h"
#include "windows/ActivityWindow.h"
#include "windows/DiagnosticCentreWindow.h"
#include "windows/ScheduledTasksWindow.h"

#include "core/AppConstants.h"

#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickView>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(KestrunePlugin)

using namespace kestrune;

namespace {

// The finished windows take the place of the stand-ins the application shell ships.
class ApplicationWindows final : public DefaultWindowFactory {
public:
    ApplicationWindows()
        : DefaultWindowFactory(ChatWindowView::source())
    {
    }

    std::unique_ptr<QWindow> createUtility(WindowRouter::Utility kind) override
    {
        switch (kind) {
        case WindowRouter::Utility::Activity:
            return std::unique_ptr<QWindow>(ActivityWindow::create(AppDatabase::shared()));
        case WindowRouter::Utility::ScheduledTasks:
            return std::unique_ptr<QWindow>(ScheduledTasksWindow::create(TaskScheduler::shared()));
        case WindowRouter::Utility::DiagnosticCentre:
            return std::unique_ptr<QWindow>(DiagnosticCentreWindow::create());
        case WindowRouter::Utility::Onboarding:
            return std::unique_ptr<QWindow>(OnboardingWindows::createOnboardingWindow(AppState::shared()));
        case WindowRouter::Utility::Tutorial:
            return std::unique_ptr<QWindow>(OnboardingWindows::createTutorialWindow());
        default:
            return DefaultWindowFactory::createUtility(kind);
        }
    }
};

void notifyDesktop(const QString &summary, const QString &body)
{
    DesktopNotifier::shared().notify(summary, body);
}

// First of all, so that a crash while the database opens is recorded too. Why the shader cache is
// off for this run, when it is.
QString prepareProcess()
{
    DiagnosticLogger::installCrashHandlers();
    ProcessHousekeeping::ignoreBrokenPipes();
    // Before any window compiles a shader.
    return ShaderCacheGuard::prepare();
}

void nameApplication(const QString &shaderCacheOff)
{
    QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrune"));
    if (!shaderCacheOff.isEmpty())
        DiagnosticLogger::warn(
            QStringLiteral("App"), QStringLiteral("Shader cache off for this run: ") + shaderCacheOff);
    // The tray keeps the application alive: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
}

// The launch's exit code when the claim of the one instance ends it, nothing when it goes on.
std::optional<int> settleClaim(SingleInstance::Claim claim, const SingleInstance &instance, QuitSignals &quitSignals)
{
    switch (claim) {
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Failed:
        // Also where no window shows: on stderr (a terminal, the journal) and in the log.
        qCritical("%s", qUtf8Printable(instance.failure()));
        DiagnosticLogger::error(QStringLiteral("App"), instance.failure());
        return DatabaseLaunch::showFailure(instance.failure(), quitSignals);
    case SingleInstance::Claim::Running:
        break;
    }
    return std::nullopt;
}

// What a crash or damage left behind, told and put right off the launch.
void recoverAtLaunch(AppDatabase &database, DataFaultNotices &faultNotices, AppState &appState)
{
    faultNotices.announceLaunch();
    // Files a crash left half written are put back off the launch, and the user is told once.
    FileWriteRecovery::startAtLaunch(notifyDesktop);
    // The hidden temporaries a killed Kestrune left in any folder go, off the launch: a folder
    // may be slow to reach.
    QThreadPool::globalInstance()->start([] {
        const TemporaryFileNotes::Sweep swept = TemporaryFileNotes::sweep();
        if (swept.removed > 0 || swept.leftAlone > 0)
            DiagnosticLogger::info(QStringLiteral("App"),
                QStringLiteral("Temporary files left by an earlier run: %1 removed, %2 no longer ours and left alone")
                    .arg(swept.removed)
                    .arg(swept.leftAlone));
    });
    // Damage met later (by the check or any read) is told as damage met at launch would be.
    database.onDamage([&faultNotices, &appState, path = database.path()](const QString &reason) {
        QMetaObject::invokeMethod(
            &faultNotices,
            [&faultNotices, &appState, warning = DatabaseWarnings::damage(path, reason)] {
                appState.setDatabaseWarning(warning);
                faultNotices.announceDamage(warning);
            },
            Qt::QueuedConnection);
    });
}

void connectMenu(MenuBarWindow &menu, WindowRouter &router, SingleInstance &instance)
{
    QObject::connect(
        &menu, &MenuBarWindow::newChatRequested, &router, [&router] { router.showChatWindow(std::nullopt, true); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &router, [&router, &menu] {
        if (!menu.usesTray())
            menu.show();
        router.showNewestChatWindow();
    });
}

// What the delegate does once the launch finished: the router's observers and the global shortcut.
void wireDelegate(AppDelegate &delegate, WindowRouter &router, std::unique_ptr<GlobalHotKey> &hotKey)
{
    delegate.setAddObservers([&router] { router.addObservers(); });
    delegate.setRegisterHotKey([&hotKey, &router] {
        hotKey
            = std::make_unique<GlobalHotKey>(QStringLiteral("toggleCommandPalette"), QStringLiteral("Ctrl+Alt+Space"));
        QObject::connect(hotKey.get(), &GlobalHotKey::activated, &router, [&router] { router.toggleChatWindow(); });
        // The settings' recorder changes this one.
        GeneralSettingsViewModel::setSharedHotKey(hotKey.get());
        if (hotKey->state() != GlobalHotKey::State::Active)
            DiagnosticLogger::info(QStringLiteral("App"), QStringLiteral("Global shortcut: ") + hotKey->reason());
    });
}

// Once the event loop runs.
void finishLaunching(AppDelegate &delegate, MenuBarWindow &menu, AppDatabase &database)
{
    QTimer::singleShot(0, &delegate, [&delegate, &menu, &database] {
        delegate.applicationDidFinishLaunching();
        // Without a tray nothing else would show that Kestrune runs.
        if (!menu.usesTray())
            menu.show();
        // Off the launch, on a thread of its own, and counted from the launch's end: on a
        // loaded machine or a cold disk a launch outlasts the wait, and the check's reads of the
        // whole file would compete with the first window's.
        // None is due, or one runs already: nothing to do then.
        static_cast<void>(database.startCheckIfDue(DatabaseLaunch::checkAfterLaunch));
    });
}

// Without a display the application object would end the process on an abort, which the log
// would record as a crash: say what is missing instead, on stderr and in the log.
bool refuseWithoutDesktop()
{
    const QString missing = DisplayCheck::missingDesktop();
    if (missing.isEmpty())
        return false;
    qCritical("%s", qUtf8Printable(missing));
    DiagnosticLogger::error(QStringLiteral("App"), missing);
    DiagnosticLogger::flush();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString shaderCacheOff = prepareProcess();
    if (refuseWithoutDesktop())
        return 1;
    QApplication app(argc, argv);
    nameApplication(shaderCacheOff);

    // Before the database opens: a second launch touches nothing of the first one's data. Before
    // the quit signals are caught, too: a launch that waits for a quitting Kestrune holds nothing
    // yet, so Ctrl+C or a kill ends it at once.
    SingleInstance instance;
    const SingleInstance::Claim claim = instance.claim();
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [](int) { QCoreApplication::quit(); });
    if (const std::optional<int> exitCode = settleClaim(claim, instance, quitSignals))
        return *exitCode;

    // The one instance: nothing else of Kestrune writes its settings now. Every temporary file
    // from here on is noted, before the first write.
    TemporaryFileNotes::setFolder(AppConstants::appSupportDirectory() + QStringLiteral("/temporary-notes"));
    UserSettings::sweepLeftovers();
    // Before any child starts; its quit comes with the commands' (AppServices).
    ProcessHousekeeping processes;
    DatabaseLaunch databaseLaunch(quitSignals);
    const AppDatabase::Opening *opening = databaseLaunch.open();
    if (!opening)
        return 0; // quit while the database was read; nothing was changed
    if (!opening->database)
        return DatabaseLaunch::showFailure(
            AppDatabase::launchFailure(*opening, AppConstants::appSupportDirectory()), quitSignals);
    AppState &appState = AppState::shared();
    wireAutomationIntoAgent();
    DataFaultNotices faultNotices(appState.databaseWarning(), notifyDesktop);
    recoverAtLaunch(*opening->database, faultNotices, appState);

    WindowRouter router(std::make_unique<ApplicationWindows>());
    MenuBarViewModel menuModel(&appState, AppDatabase::shared(), &UpdateChecker::shared());
    menuModel.setTipSource(
        [](bool hasKey, qint64 sessions) { return std::optional(TipGenerator::nextTip(hasKey, sessions).text); });
    SettingsWindowController settingsWindow;
    menuModel.setSettingsOpener([&settingsWindow] { settingsWindow.show(); });
    MenuBarWindow menu(&menuModel);
    connectMenu(menu, router, instance);

    auto services = std::make_shared<DefaultAppServices>(
        processes, [&router] { router.showUtilityWindow(WindowRouter::Utility::Onboarding); },
        [&faultNotices](const QString &problem) { faultNotices.announceLegacyMemory(problem); });
    AppDelegate delegate(services);
    std::unique_ptr<GlobalHotKey> hotKey;
    wireDelegate(delegate, router, hotKey);
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
    finishLaunching(delegate, menu, *opening->database);
    return app.exec();
}
