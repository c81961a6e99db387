/*
 * Sets up, starts and restarts the browser daemon, and keeps track of whether Quillet answers and
 * whether its window is visible. runSetup places the project, runs the steps one after another and
 * starts the daemon when all have succeeded; listeners follow it through the log and the change
 * signals. The coroutines may outlive the controller, so after each wait they test a QPointer
 * before touching it or its daemon. m_setupCancel stops the current set-up and m_lifetime a
 * pending restart; the destructor cancels both. The setters emit only when a value really changes.
 */
#include "tools/BrowserServicesController.h"

#include "core/AppConstants.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "net/LoopbackHttp.h"
#include "process/NodeTools.h"
#include "tools/BrowserDaemonClient.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace kestrune {

namespace {

const QString category = QStringLiteral("BrowserService");

QString loopbackBase(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

// A free function that takes the daemon and the token by value, so nothing in it refers to the
// controller during the pause.
QCoro::Task<void> startAfterPause(
    QPointer<NodeService> daemon, std::chrono::milliseconds pause, CancellationToken lifetime)
{
    auto wait = Delay::sleep(pause, lifetime);
    // A wait that yields false starts nothing.
    if (!co_await std::move(wait))
        co_return;
    if (daemon)
        daemon->start(AppConstants::browserProjectDir());
}

QString folderOf(const QString &file)
{
    return QFileInfo(file).absolutePath();
}

} // namespace

// The ports are written here while the health addresses come from AppConstants, so a change of
// port has to be made in both places.
BrowserServicesController::Config BrowserServicesController::Config::standard()
{
    Config config;
    config.quilletBaseURL = loopbackBase(8765);
    config.quilletHealthURL = AppConstants::quilletHealthURL();
    config.daemonPort = 8766;
    config.daemonHealthURL = AppConstants::daemonHealthURL();
    return config;
}

// Builds each health address from the given port, so the two cannot differ: onPorts(9001, 9002)
// asks /health on 9001 for Quillet and on 9002 for the daemon.
BrowserServicesController::Config BrowserServicesController::Config::onPorts(quint16 quilletPort, quint16 daemonPort)
{
    Config config;
    config.quilletBaseURL = loopbackBase(quilletPort);
    config.quilletHealthURL = config.quilletBaseURL + QStringLiteral("/health");
    config.daemonPort = daemonPort;
    config.daemonHealthURL = loopbackBase(daemonPort) + QStringLiteral("/health");
    return config;
}

NodeServiceConfig BrowserServicesController::daemonServiceConfig(const Config &config)
{
    NodeServiceConfig service;
    service.name = QStringLiteral("daemon");
    service.logFile = QStringLiteral("kestrune-daemon.log");
    service.healthURL = config.daemonHealthURL;
    // Node 20 refuses --experimental-sqlite, and the daemon needs no SQLite.
    service.nodeArgs = QStringList {QStringLiteral("browser-daemon/dist/index.js")};
    // DAEMON_HTTP_PORT has to name the port that healthURL asks; otherwise the health checks would
    // go to a port the daemon does not listen on.
    service.env = {
        {QStringLiteral("DAEMON_HTTP_PORT"), QString::number(config.daemonPort)},
        {QStringLiteral("HEADLESS"), QStringLiteral("true")},
        {QStringLiteral("DAEMON_LOG_PRETTY"), QStringLiteral("true")},
        {QStringLiteral("USE_REAL_CHROME"), QStringLiteral("false")},
    };
    // Each child gets a secret of its own; the browser tool sends the current one.
    service.launchEnv = [] {
        // Given as a function, so that the secret is made when the function is called and not once
        // when this configuration is built.
        return QHash<QString, QString> {{QString::fromLatin1(BrowserDaemonClient::tokenEnvironmentVariable),
            BrowserDaemonClient::renewDaemonToken()}};
    };
    service.procNetDirectory = config.procNetDirectory;
    return service;
}

BrowserServicesController::BrowserServicesController(QObject *parent)
    : BrowserServicesController(Config::standard(), parent)
{
}

// The initialiser of m_daemon reads m_config, so m_config must be declared before m_daemon in the
// class; `config` itself has been moved from by then. The service is a child of this object and is
// deleted with it.
BrowserServicesController::BrowserServicesController(Config config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_daemon(new NodeService(daemonServiceConfig(m_config), this))
{
}

// Coroutines do not end with the object, so a running set-up command and a pending restart are
// told to stop here.
BrowserServicesController::~BrowserServicesController()
{
    m_setupCancel.cancel();
    m_lifetime.cancel();
}

void BrowserServicesController::setVisible(bool visible)
{
    if (m_isVisible == visible)
        return;
    m_isVisible = visible;
    Q_EMIT isVisibleChanged();
}

void BrowserServicesController::setQuilletDetected(bool detected)
{
    if (m_quilletDetected == detected)
        return;
    m_quilletDetected = detected;
    // The browser tool's remembered server may be the one that came or went.
    BrowserDaemonClient::clearCachedBaseURL();
    DiagnosticLogger::info(
        category, detected ? QStringLiteral("Quillet detected on :8765") : QStringLiteral("Quillet disconnected"));
    // Sent after the cache is cleared, so a listener that sends a browser request at once makes
    // the client look for its server anew.
    Q_EMIT quilletDetectedChanged();
}

// Returns before the daemon is up again. The task is not awaited: a QCoro task starts running at
// once and goes on when its handle is dropped.
void BrowserServicesController::restartDaemon()
{
    m_daemon->stop();
    setVisible(false);
    startAfterPause(QPointer<NodeService>(m_daemon), m_config.restartPause, m_lifetime);
}

QCoro::Task<void> BrowserServicesController::checkQuilletConnection(CancellationToken cancel)
{
    // An address that is invalid or lacks a scheme or host ends the check and leaves the detected
    // state as it was.
    const QUrl url(m_config.quilletHealthURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return;
    QPointer<BrowserServicesController> self(this);
    const LoopbackHttp::Reply reply = co_await LoopbackHttp::get(url, m_config.quilletProbeTimeout, cancel);
    // A cancelled probe says nothing about Quillet, so it must not be taken for a disconnection.
    if (!self || cancel.isCancelled())
        co_return;
    // Only a 200 counts: no answer, or a status such as 503, means not detected.
    setQuilletDetected(reply.answered && reply.status == 200);
}

QCoro::Task<bool> BrowserServicesController::toggleWindow()
{
    // Without Quillet no request is sent, and the last known state is returned.
    if (!m_quilletDetected)
        co_return m_isVisible;
    QPointer<BrowserServicesController> self(this);
    const QUrl url(m_config.quilletBaseURL + QStringLiteral("/toggle-window"));
    const LoopbackHttp::Headers headers {{"Content-Type", "application/json"}};
    const QByteArray body = "{}";
    const LoopbackHttp::Reply reply = co_await LoopbackHttp::post(url, body, headers, m_config.toggleTimeout);
    if (!self)
        co_return false;
    if (reply.answered) {
        // Text that is not JSON gives a null document, whose object is empty, so the state changes
        // only on a real boolean: {"visible":true} sets it, {"visible":"yes"} leaves it as it was.
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        const QJsonValue visible = document.object().value(QLatin1String("visible"));
        if (document.isObject() && visible.isBool())
            setVisible(visible.toBool());
    } else {
        DiagnosticLogger::warn(category, QStringLiteral("toggleWindow failed: ") + reply.error);
    }
    co_return m_isVisible;
}

void BrowserServicesController::setSetupRunning(bool running)
{
    if (m_setupRunning == running)
        return;
    m_setupRunning = running;
    Q_EMIT setupRunningChanged();
}

void BrowserServicesController::setSetupFailed(bool failed)
{
    if (m_setupFailed == failed)
        return;
    m_setupFailed = failed;
    Q_EMIT setupFailedChanged();
}

// An empty log sends no signal. Otherwise listeners hear both that the log was cleared and that it
// changed.
void BrowserServicesController::clearSetupLog()
{
    if (m_setupLog.isEmpty())
        return;
    m_setupLog.clear();
    Q_EMIT setupLogCleared();
    Q_EMIT setupLogChanged();
}

// The line is stored before the signals, so a slot that reads the log already finds it there.
void BrowserServicesController::appendSetupLine(const QString &line)
{
    m_setupLog.append(line);
    Q_EMIT setupLineAppended(line);
    Q_EMIT setupLogChanged();
}

// The limit counts all lines in the log, the set-up's own included. Once it is reached, further
// command output is dropped, but a closing "Failed at" line still gets in.
void BrowserServicesController::appendSetupOutput(const QString &line)
{
    // A command that writes without end must not grow the log without end; the set-up's own
    // lines are always added.
    if (m_setupLog.size() < maxSetupLogLines)
        appendSetupLine(line);
}

// The result is set before the running flag falls, so a listener to setupRunningChanged already
// reads the final result.
void BrowserServicesController::endSetup(bool failed)
{
    setSetupFailed(failed);
    setSetupRunning(false);
}

// Only asks for the stop. The set-up counts as running until its current command has ended and
// runSetup has logged the outcome.
void BrowserServicesController::cancelSetup()
{
    if (m_setupRunning)
        m_setupCancel.cancel();
}

QCoro::Task<void> BrowserServicesController::runSetup()
{
    // A second call during a set-up does nothing. The flag is raised before the first co_await, so
    // two set-ups of this controller cannot overlap.
    if (m_setupRunning)
        co_return;
    setSetupRunning(true);
    setSetupFailed(false);
    clearSetupLog();
    // Each set-up gets a token of its own, so an earlier cancel does not stop it. The local copy
    // serves the coroutine, the member serves cancelSetup and the destructor.
    const CancellationToken cancel;
    m_setupCancel = cancel;
    QPointer<BrowserServicesController> self(this);
    // Copied into the coroutine, so the loop below does not need the controller to read it.
    const BrowserDaemonSetup::Config setup = m_config.setup;
    const QString projectDir = AppConstants::browserProjectDir();

    const QStringList folders = nodeFolders();
    const std::optional<QString> npm = NodeTools::find(QStringLiteral("npm"), folders);
    const std::optional<QString> node = NodeTools::find(QStringLiteral("node"), folders);
    // Both are needed: npm is the program of the first two steps, and node runs npm's scripts and
    // the daemon.
    if (!npm || !node) {
        appendSetupLine(BrowserDaemonSetup::nodeNotFoundLine());
        endSetup(true);
        co_return;
    }

    // placeProject has already logged the reason, so only the state is closed here.
    if (!placeProject(projectDir)) {
        endSetup(true);
        co_return;
    }

    // npm runs its scripts with the node beside it.
    const QString pathPrefix
        = folderOf(*node) + QLatin1Char(':') + folderOf(*npm) + QStringLiteral(":/usr/local/bin:/usr/bin:/bin:");
    // A named list, because `step` refers into it across every co_await of the loop.
    const QList<BrowserDaemonSetup::Step> steps = BrowserDaemonSetup::steps(*npm, setup.chromiumPath);
    // A named callback: g++ 12 mishandles a temporary with a destructor inside a co_await.
    const std::function<void(QString)> onLine = [self](QString line) {
        // Output may still come in after the controller is gone; such lines are dropped.
        if (self)
            self->appendSetupOutput(line);
    };
    for (const BrowserDaemonSetup::Step &step : steps) {
        appendSetupLine(step.label);
        // Tested before the launch so that the log tells how to install Chromium, where a failed
        // launch would add only the "Failed at" line. The test comes up when this step is reached,
        // after the install and the build.
        if (step.program == setup.chromiumPath && !QFileInfo(step.program).isExecutable()) {
            appendSetupLine(BrowserDaemonSetup::chromiumNotFoundLine(setup.chromiumPath));
            appendSetupLine(BrowserDaemonSetup::failedLine(step.label));
            endSetup(true);
            co_return;
        }
        const BrowserDaemonSetup::Outcome outcome
            = co_await BrowserDaemonSetup::run(step, projectDir, pathPrefix, setup.stepTimeout, cancel, onLine);
        // From here on a member may be touched only if the controller still exists, so this test
        // has to come before the outcome is handled.
        if (!self)
            co_return;
        if (outcome == BrowserDaemonSetup::Outcome::Succeeded)
            continue;
        // Every outcome but success ends the set-up and skips the later steps. A cancelled one
        // sets the failed state too, though its log line reads "Setup cancelled".
        logStepEnd(step, outcome);
        endSetup(true);
        co_return;
    }

    appendSetupLine(BrowserDaemonSetup::completeLine());
    endSetup(false);
    // Reached only when every step has succeeded, and after the running flag has fallen.
    m_daemon->start(AppConstants::browserProjectDir());
}

// Returns true when the folder holds a project to work with, copied now or found there, and false
// after logging why the copy failed.
bool BrowserServicesController::placeProject(const QString &projectDir)
{
    // A copy a kill cut short is made again, whole; a project of the user's own is used as it is.
    const QString shipped = m_config.setup.shippedProject.isEmpty() ? BrowserDaemonSetup::shippedProjectDirectory()
                                                                    : m_config.setup.shippedProject;
    // Done even when the project is whole: a kill just after the last rename leaves the replaced
    // tree under its hidden name.
    BrowserDaemonSetup::removeLeftoverCopies(projectDir);
    const BrowserDaemonSetup::ProjectState project = BrowserDaemonSetup::projectState(shipped, projectDir);
    if (project != BrowserDaemonSetup::ProjectState::Missing && project != BrowserDaemonSetup::ProjectState::CutShort)
        return true;
    const QString label = BrowserDaemonSetup::copyLabel();
    appendSetupLine(label);
    QString error;
    if (BrowserDaemonSetup::copyProject(shipped, projectDir, &error))
        return true;
    // The reason comes first, then the label of the step that failed.
    appendSetupLine(error);
    appendSetupLine(BrowserDaemonSetup::failedLine(label));
    return false;
}

// The switch has no default, so a compiler that checks enum switches can point here when an
// outcome is added. A time-out logs two lines: with the standard limit "Timed out after 10
// minutes", then "Failed at" with the step's label.
void BrowserServicesController::logStepEnd(const BrowserDaemonSetup::Step &step, BrowserDaemonSetup::Outcome outcome)
{
    switch (outcome) {
    case BrowserDaemonSetup::Outcome::Succeeded:
        return;
    case BrowserDaemonSetup::Outcome::Cancelled:
        appendSetupLine(BrowserDaemonSetup::cancelledLine());
        return;
    case BrowserDaemonSetup::Outcome::TimedOut:
        appendSetupLine(BrowserDaemonSetup::timedOutLine(m_config.setup.stepTimeout));
        appendSetupLine(BrowserDaemonSetup::failedLine(step.label));
        return;
    case BrowserDaemonSetup::Outcome::Failed:
    case BrowserDaemonSetup::Outcome::NotLaunched:
        appendSetupLine(BrowserDaemonSetup::failedLine(step.label));
        return;
    }
}

bool BrowserServicesController::setupStatus() const
{
    return BrowserDaemonSetup::isReady(AppConstants::browserProjectDir(), m_config.setup.chromiumPath);
}

// Makes the tests of BrowserDaemonSetup::isReady one by one, so that the log can name what is
// missing, and adds one for node. A change to either list belongs in both. With node, node_modules
// and Chromium present but no build, the result is just "daemon build".
QStringList BrowserServicesController::missingDaemonParts() const
{
    const QString projectDir = AppConstants::browserProjectDir();
    const QFileInfo node(m_daemon->nodePath());
    const QFileInfo chromium(m_config.setup.chromiumPath);
    QStringList missing;
    if (!node.isFile() || !node.isExecutable())
        missing.append(QStringLiteral("Node.js"));
    if (!QFileInfo::exists(projectDir + QStringLiteral("/node_modules")))
        missing.append(QStringLiteral("dependencies"));
    if (!QFileInfo::exists(projectDir + QStringLiteral("/browser-daemon/dist/index.js")))
        missing.append(QStringLiteral("daemon build"));
    if (!chromium.isFile() || !chromium.isExecutable())
        missing.append(QStringLiteral("Chromium"));
    return missing;
}

void BrowserServicesController::startDaemonIfInstalled()
{
    // A daemon that is not installed would only end at once, and its end would read as a crash.
    const QStringList missing = missingDaemonParts();
    // Logged as information and not shown as a failed set-up, since no set-up has been tried here.
    if (!missing.isEmpty()) {
        DiagnosticLogger::info(category,
            QStringLiteral("Browser daemon not started: the browser engine is not installed (missing: ")
                + missing.join(QStringLiteral(", ")) + QStringLiteral("). Install it in Settings > Browser."));
        return;
    }
    m_daemon->start(AppConstants::browserProjectDir());
}

QStringList BrowserServicesController::nodeFolders() const
{
    // A configured list is used even when it is empty, and then no folder is searched; only an
    // unset one falls back to NodeTools.
    return m_config.setup.nodeFolders.value_or(NodeTools::searchFolders());
}

std::optional<QString> BrowserServicesController::findNodeTool(const QString &name)
{
    // Passes no folders, so the list configured for the set-up plays no part here.
    return NodeTools::find(name);
}

QString BrowserServicesController::nvmDefaultVersion()
{
    return NodeTools::nvmDefaultVersion();
}

} // namespace kestrune
