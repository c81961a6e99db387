/*
 * Presents the browser services controller to a settings pane and turns the pane's buttons into
 * calls on it. Running, status and set-up state are read from the controller on demand, and its
 * signals are passed on so that bindings read again. The component checklist is different:
 * checkComponents() caches it and compares before announcing a change. While the pane is shown, a
 * repeating timer starts a probe of both services and a new component check. Probes and set-up
 * runs are detached coroutines that hold guarded pointers, because the pane may be destroyed while
 * they wait.
 */
#include "settings/BrowserPaneViewModel.h"

#include "app/AppState.h"
#include "app/Clipboard.h"
#include "core/AppConstants.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "platform/FileReveal.h"
#include "process/NodeService.h"
#include "process/NodeTools.h"
#include "tools/BrowserServicesController.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace kestrune {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// One checklist row as a map for QML. The badge is chosen here, so the view needs no wording of
// its own: a missing build, for example, gives present = false and the badge "Not Built".
QVariantMap component(const QString &label, bool present, const QString &presentBadge, const QString &absentBadge)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("present"), present},
        {QStringLiteral("badge"), present ? presentBadge : absentBadge}};
}

} // namespace

BrowserPaneViewModel::BrowserPaneViewModel(QObject *parent)
    : BrowserPaneViewModel(AppState::shared().browserServices(), parent)
{
}

BrowserPaneViewModel::BrowserPaneViewModel(BrowserServicesController *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        startRefresh(false);
        checkComponents();
    });
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::browserAutoStart)
            Q_EMIT autoStartChanged();
    });
    // Without a controller there is nothing to connect to, but the checklist still gets its rows,
    // all marked absent.
    if (!m_controller) {
        checkComponents();
        return;
    }
    NodeService *daemon = m_controller->daemon();
    // The notice depends on the running state as well as on the installation, so both signals are
    // needed here.
    connect(daemon, &NodeService::isRunningChanged, this, [this] {
        Q_EMIT daemonChanged();
        Q_EMIT daemonNoticeChanged();
        checkComponents();
    });
    connect(daemon, &NodeService::statusTextChanged, this, &BrowserPaneViewModel::daemonChanged);
    connect(m_controller, &BrowserServicesController::quilletDetectedChanged, this,
        &BrowserPaneViewModel::quilletDetectedChanged);
    connect(m_controller, &BrowserServicesController::setupRunningChanged, this, [this] {
        Q_EMIT setupStateChanged();
        checkComponents();
    });
    connect(m_controller, &BrowserServicesController::setupFailedChanged, this, [this] {
        Q_EMIT setupStateChanged();
        checkComponents();
    });
    // The lines logged so far are loaded before new ones are followed, so a pane opened in the
    // middle of a set-up shows the run from its beginning.
    m_logModel.reset(m_controller->setupLog());
    connect(m_controller, &BrowserServicesController::setupLineAppended, &m_logModel, &SetupLogModel::append);
    connect(m_controller, &BrowserServicesController::setupLogCleared, &m_logModel, &SetupLogModel::clear);
    // The first check always announces a change, since the cached list is still empty and the new
    // one has four rows.
    checkComponents();
}

BrowserPaneViewModel::~BrowserPaneViewModel() = default;

bool BrowserPaneViewModel::quilletDetected() const
{
    return m_controller && m_controller->quilletDetected();
}

bool BrowserPaneViewModel::daemonRunning() const
{
    return m_controller && m_controller->daemon()->isRunning();
}

QString BrowserPaneViewModel::daemonStatusText() const
{
    return m_controller ? m_controller->daemon()->statusText() : QStringLiteral("stopped");
}

void BrowserPaneViewModel::setShowStopConfirm(bool show)
{
    if (m_showStopConfirm == show)
        return;
    m_showStopConfirm = show;
    Q_EMIT showStopConfirmChanged();
}

void BrowserPaneViewModel::setShowRestartConfirm(bool show)
{
    if (m_showRestartConfirm == show)
        return;
    m_showRestartConfirm = show;
    Q_EMIT showRestartConfirmChanged();
}

bool BrowserPaneViewModel::autoStart() const
{
    return UserSettings::instance().boolean(SettingsKeys::browserAutoStart, true);
}

// An unset key already reads as true, so comparing values alone would drop an explicit choice of
// true; contains() lets that first write through. The change signal is not emitted here but by the
// handler on the store's own signal.
void BrowserPaneViewModel::setAutoStart(bool on)
{
    // Only the key: the daemon is neither started nor stopped now; the next launch reads it.
    if (UserSettings::instance().contains(SettingsKeys::browserAutoStart) && autoStart() == on)
        return;
    UserSettings::instance().setValue(SettingsKeys::browserAutoStart, on);
}

// Uses the installed flag cached by checkComponents(). The flag starts as true, so no notice
// appears before a check has found the daemon missing.
QString BrowserPaneViewModel::daemonNotice() const
{
    // The launch starts no daemon that is not installed; the pane says so instead of a bare
    // "stopped".
    if (!m_controller || daemonRunning() || m_daemonInstalled)
        return {};
    return QStringLiteral("Not started: the browser engine is not installed. Install it under Setup below.");
}

bool BrowserPaneViewModel::setupRunning() const
{
    return m_controller && m_controller->setupRunning();
}

bool BrowserPaneViewModel::setupFailed() const
{
    return m_controller && m_controller->setupFailed();
}

QString BrowserPaneViewModel::installButtonText() const
{
    // Running is tested before failed, so a retry reads as "Installing" even if the failure of the
    // run before it is still set.
    if (setupRunning())
        return QStringLiteral("Installing") + ellipsis;
    if (setupFailed())
        return QStringLiteral("Retry Install");
    return QStringLiteral("Install Browser Engine");
}

void BrowserPaneViewModel::setShowSetupFailedBanner(bool show)
{
    if (m_showSetupFailedBanner == show)
        return;
    m_showSetupFailedBanner = show;
    Q_EMIT showSetupFailedBannerChanged();
}

void BrowserPaneViewModel::setCheckingHealth(bool checking)
{
    if (m_checkingHealth == checking)
        return;
    m_checkingHealth = checking;
    Q_EMIT isCheckingHealthChanged();
}

QUrl BrowserPaneViewModel::dashboardUrl()
{
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(dashboardPort));
}

void BrowserPaneViewModel::appeared()
{
    // The active timer doubles as the "shown" flag that isShown() reads, so a second call must
    // stop here or it would start another probe and restart the interval.
    if (m_timer.isActive())
        return;
    // The timer first fires after a full interval, so the first probe and check are started by
    // hand.
    startRefresh(false);
    checkComponents();
    m_timer.setInterval(Delay::scaled(refreshInterval));
    m_timer.start();
}

void BrowserPaneViewModel::disappeared()
{
    // A refresh under way finishes; no new one starts.
    m_timer.stop();
}

void BrowserPaneViewModel::startOrStop()
{
    if (!m_controller)
        return;
    // A running daemon is not stopped here: this only opens the dialog, and confirmStop() does the
    // rest.
    if (m_controller->daemon()->isRunning()) {
        setShowStopConfirm(true);
        return;
    }
    // The status turns to "running" or "unreachable" at the next refresh, not here.
    m_controller->daemon()->start(AppConstants::browserProjectDir());
}

void BrowserPaneViewModel::confirmStop()
{
    // The dialog closes first, so it goes away even when there is no controller to act on.
    setShowStopConfirm(false);
    if (!m_controller)
        return;
    // The group's end is not waited for here; the service finishes it on its own.
    m_controller->daemon()->stop();
    m_controller->setVisible(false);
}

void BrowserPaneViewModel::requestRestart()
{
    if (daemonRunning())
        setShowRestartConfirm(true);
}

void BrowserPaneViewModel::confirmRestart()
{
    setShowRestartConfirm(false);
    if (m_controller)
        m_controller->restartDaemon();
}

void BrowserPaneViewModel::refresh()
{
    startRefresh(true);
}

void BrowserPaneViewModel::startRefresh(bool manual)
{
    if (!m_controller)
        return;
    // Only a refresh asked for by the user shows the spinner; the timer's probes stay unseen.
    if (manual)
        setCheckingHealth(true);
    // The returned task is dropped on purpose. A QCoro task starts at once and runs on without its
    // handle, and the guarded pointer tells it whether the pane still exists.
    runRefresh(QPointer<BrowserPaneViewModel>(this), manual);
}

// Static, with its arguments by value, so that the coroutine's frame holds all it needs across the
// waits. The probes run one after the other, and the guarded pointers are tested again after each
// wait. If the controller goes away during the first probe, the second is skipped, but a living
// pane still gets its spinner cleared and refreshFinished().
QCoro::Task<void> BrowserPaneViewModel::runRefresh(QPointer<BrowserPaneViewModel> self, bool manual)
{
    QPointer<BrowserServicesController> controller = self ? self->m_controller : nullptr;
    if (!controller)
        co_return;
    QPointer<NodeService> daemon = controller->daemon();
    co_await daemon->checkHealth();
    if (controller)
        co_await controller->checkQuilletConnection();
    if (!self)
        co_return;
    // A timer refresh that ends during a manual one must leave the spinner on, so the flag is
    // cleared only by a manual refresh.
    if (manual)
        self->setCheckingHealth(false);
    Q_EMIT self->refreshFinished();
}

QString BrowserPaneViewModel::logFilePath() const
{
    return m_controller ? m_controller->daemon()->logFilePath()
                        : NodeService::logDirectory() + QStringLiteral("/kestrune-daemon.log");
}

void BrowserPaneViewModel::openLog()
{
    // Whether or not the file exists yet: the folder opens when nothing can show the file.
    FileReveal::reveal(logFilePath());
}

void BrowserPaneViewModel::install()
{
    if (!m_controller || m_controller->setupRunning())
        return;
    setShowSetupFailedBanner(false);
    // Cleared before the run starts, or a cancellation of an earlier run would hide the failure of
    // this one.
    m_cancelRequested = false;
    runInstall(QPointer<BrowserPaneViewModel>(this));
}

QCoro::Task<void> BrowserPaneViewModel::runInstall(QPointer<BrowserPaneViewModel> self)
{
    // `self` needs no test here: install() passes itself, and the task runs up to its first wait
    // within that call. After the wait it must be tested.
    QPointer<BrowserServicesController> controller = self->m_controller;
    co_await controller->runSetup();
    // Only the pane that started the run, and still exists, shows the banner; a run the user
    // cancelled is not reported as a failure.
    if (self && controller && controller->setupFailed() && !self->m_cancelRequested)
        self->setShowSetupFailedBanner(true);
}

void BrowserPaneViewModel::cancelSetup()
{
    if (!m_controller || !m_controller->setupRunning())
        return;
    // Set before the controller is told, so that runInstall() already sees it if the run ends
    // within the cancelSetup() call.
    m_cancelRequested = true;
    m_controller->cancelSetup();
}

QString BrowserPaneViewModel::logText() const
{
    return m_logModel.lines().join(QLatin1Char('\n'));
}

void BrowserPaneViewModel::copyLog()
{
    Clipboard::copyPlainText(logText());
}

void BrowserPaneViewModel::openDashboard()
{
    if (m_urlOpener)
        m_urlOpener(dashboardUrl());
    else
        QDesktopServices::openUrl(dashboardUrl());
}

void BrowserPaneViewModel::toggleWindow()
{
    // Each press is a request of its own; the visibility it gives is not shown.
    if (m_controller)
        m_controller->toggleWindow();
}

// Gathers the state of the parts into locals first and publishes them together at the end, so a
// listener never reads a half-updated checklist. Each call looks at the disk again, which is how
// parts added or removed outside the application are noticed.
void BrowserPaneViewModel::checkComponents()
{
    bool node = false;
    bool modules = false;
    bool built = false;
    bool chromium = false;
    bool ready = false;
    if (m_controller) {
        const QString projectDir = AppConstants::browserProjectDir();
        // The set-up's own search, so that the row and the set-up agree.
        node = NodeTools::find(QStringLiteral("node"), m_controller->nodeFolders()).has_value();
        modules = QFileInfo::exists(projectDir + QStringLiteral("/node_modules"));
        built = QFileInfo::exists(projectDir + QStringLiteral("/browser-daemon/dist/index.js"));
        // Existence is not enough for the engine: a folder or a file without execute permission
        // counts as not installed.
        const QFileInfo engine(m_controller->config().setup.chromiumPath);
        chromium = engine.isFile() && engine.isExecutable();
        ready = m_controller->setupStatus();
        const bool installed = m_controller->daemonInstalled();
        // The notice has its own signal, sent before the comparison below, because the daemon's
        // installed state is not one of the compared values.
        if (installed != m_daemonInstalled) {
            m_daemonInstalled = installed;
            Q_EMIT daemonNoticeChanged();
        }
    }
    const QVariantList components {
        component(QStringLiteral("Node.js"), node, QStringLiteral("Installed"), QStringLiteral("Not Found")),
        component(QStringLiteral("node_modules"), modules, QStringLiteral("Installed"), QStringLiteral("Missing")),
        component(QStringLiteral("Browser Daemon Build"), built, QStringLiteral("Built"), QStringLiteral("Not Built")),
        component(QStringLiteral("Chromium"), chromium, QStringLiteral("Installed"), QStringLiteral("Not Installed")),
    };
    // The section also stays visible after a failed run, even when the set-up status says ready,
    // so that the retry button can be reached.
    const bool sectionVisible = !ready || setupFailed();
    // This runs on each timer tick; without the comparison the view would be told to rebuild an
    // unchanged list every time.
    if (components == m_components && sectionVisible == m_setupSectionVisible && node == m_nodeInstalled
        && chromium == m_chromiumInstalled)
        return;
    m_components = components;
    m_setupSectionVisible = sectionVisible;
    m_nodeInstalled = node;
    m_chromiumInstalled = chromium;
    Q_EMIT componentsChanged();
}

} // namespace kestrune
