#include "process/NodeService.h"

#include "core/Delay.h"
#include "core/DiagnosticLogSecrets.h"
#include "core/DiagnosticLogger.h"
#include "net/LoopbackHttp.h"
#include "process/ListeningSocketOwner.h"
#include "process/NodeTools.h"
#include "process/ProcessSupervisor.h"
#include "process/ProcessTree.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QString category = QStringLiteral("BrowserService");
const QString stoppedText = QStringLiteral("stopped");
const QString startingText = QStringLiteral("starting\u2026");
const QString runningText = QStringLiteral("running");
const QString unreachableText = QStringLiteral("unreachable");

// A health answer counts only from a loopback server whose listening socket is the current
// user's: another user's process on the port is not our service.
bool isOwnLoopbackServer(const QUrl &url, const QString &procNetDirectory)
{
    if (url.host() != QLatin1String("127.0.0.1"))
        return false;
    const int port = url.port(80);
    return port > 0 && port <= 65535 && ListeningSocketOwner::ownedByCurrentUser(quint16(port), procNetDirectory);
}

} // namespace

NodeService::NodeService(NodeServiceConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_nodePath(NodeTools::find(QStringLiteral("node")).value_or(QStringLiteral("/usr/bin/node")))
    , m_statusText(stoppedText)
{
    // A resumed caller may destroy the service: it runs after the poll's signal has returned.
    m_stopping.setOnEmpty([this] {
        QTimer::singleShot(0, this, [this] {
            if (m_stopping.isEmpty())
                resumeStopWaiters();
        });
    });
}

NodeService::~NodeService()
{
    if (QProcess *child = std::exchange(m_process, nullptr))
        m_stopping.add(child, Delay::scaled(stopGrace));
    // At quit the event loop may never run again: a child left to end on its own could
    // outlive the application, and its QProcess would never be freed.
    m_stopping.finishNow();
    resumeStopWaiters();
}

qint64 NodeService::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QString NodeService::logDirectory()
{
    return QDir::homePath() + QStringLiteral("/.quillet/logs");
}

QString NodeService::logFilePath() const
{
    return logDirectory() + QLatin1Char('/') + m_config.logFile;
}

QStringList NodeService::resolveArguments(const QStringList &nodeArgs, const QString &projectDir)
{
    QStringList resolved;
    for (const QString &argument : nodeArgs) {
        if (argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/')))
            resolved.append(argument);
        else
            resolved.append(projectDir + QLatin1Char('/') + argument);
    }
    return resolved;
}

void NodeService::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void NodeService::setStatusText(const QString &text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void NodeService::setProcess(QProcess *process)
{
    if (m_process == process)
        return;
    m_process = process;
    Q_EMIT processChanged();
}

// The log holds the output of the current run only, and may hold what the page or the user
// typed: it is readable by its owner alone. Returns -1 when it cannot be opened.
int NodeService::openLogFile() const
{
    const QString path = logFilePath();
    if (!QDir().mkpath(logDirectory()))
        qWarning("[NodeService] Failed to create log folder at %s", qPrintable(logDirectory()));
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("[NodeService] Failed to create log file at %s", qPrintable(path));
        qWarning("[NodeService] Failed to open log file handle at %s", qPrintable(path));
        return -1;
    }
    ::fchmod(fd, 0600); // an older file may have been created with a wider mode
    return fd;
}

void NodeService::start(const QString &projectDir)
{
    if (m_process)
        return;

    // A missing or unusable node is found here, so that the failure shows at once.
    const QByteArray program = QFile::encodeName(m_nodePath);
    if (m_nodePath.isEmpty() || ::access(program.constData(), X_OK) != 0) {
        const int error = m_nodePath.isEmpty() ? ENOENT : errno;
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        launchFailed(QStringLiteral("Cannot run %1: %2").arg(m_nodePath, reason),
            QStringLiteral("%1 (errno %2)").arg(m_nodePath).arg(error));
        return;
    }

    // A child of the service, so that one whose end is reported is freed even when the
    // event loop stops before its deferred deletion.
    auto *child = new QProcess(this);
    child->setProgram(m_nodePath);
    child->setArguments(resolveArguments(m_config.nodeArgs, projectDir));
    // The browser and its helpers are grandchildren, which only the supervisor ends when the
    // application is killed.
    ProcessSupervisor::wrap(*child, {Delay::scaled(stopGrace)});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : m_config.env)
        environment.insert(name, value);
    if (m_config.launchEnv) {
        const QHash<QString, QString> extra = m_config.launchEnv();
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            environment.insert(it.key(), it.value());
    }
    child->setProcessEnvironment(environment);
    child->setStandardInputFile(QProcess::nullDevice());

    const int logFd = openLogFile();
    if (logFd >= 0) {
        // The child writes to the log itself; QProcess opens the null device, which the child
        // then replaces, so no pipe to this process can fill up.
        child->setStandardOutputFile(QProcess::nullDevice());
        child->setStandardErrorFile(QProcess::nullDevice());
    } else {
        child->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    child->setChildProcessModifier([logFd] {
        ProcessTree::prepareChild();
        if (logFd >= 0) {
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
        }
    });

    child->start();
    if (logFd >= 0)
        ::close(logFd);
    if (child->state() == QProcess::NotRunning) {
        const QString reason = child->errorString();
        delete child;
        launchFailed(reason, reason);
        return;
    }
    connect(child, &QProcess::finished, this, [this, child] { childEnded(child); });
    connect(child, &QProcess::errorOccurred, this, [this, child](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            childFailedToStart(child);
    });

    ++m_generation;
    m_runningBeforeLaunch = m_isRunning;
    setProcess(child);
    setRunning(true);
    setStatusText(startingText);
    DiagnosticLogger::info(category,
        QStringLiteral("[") + m_config.name + QStringLiteral("] started PID ") + QString::number(child->processId()));
}

void NodeService::launchFailed(const QString &description, const QString &details)
{
    setStatusText(QStringLiteral("error: ") + description);
    DiagnosticLogger::error(
        category, QStringLiteral("[") + m_config.name + QStringLiteral("] failed to start: ") + details);
}

QCoro::Task<void> NodeService::stop()
{
    ++m_generation;
    // The supervisor ends the child's tree: the browser and its helpers, also those that
    // left its group.
    if (QProcess *child = m_process)
        m_stopping.add(child, Delay::scaled(stopGrace));
    setProcess(nullptr);
    setRunning(false);
    setStatusText(stoppedText);
    // Resumed from the destructor too: nothing after this may touch the service.
    StopAwaiter stopped {this};
    co_await stopped;
}

void NodeService::finishStopping()
{
    m_stopping.finishNow();
    resumeStopWaiters();
}

void NodeService::resumeStopWaiters()
{
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_stopWaiters, {});
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

void NodeService::childEnded(QProcess *child)
{
    child->disconnect(this);
    child->deleteLater();
    if (child != m_process)
        return;
    reportUnexpectedEnd(*child);
    setProcess(nullptr);
    setRunning(false);
    setStatusText(stoppedText);
}

void NodeService::reportUnexpectedEnd(const QProcess &child) const
{
    // On Unix the exit code of a crashed child is the signal that ended it.
    const QString how = child.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("killed by signal %1").arg(child.exitCode())
        : QStringLiteral("exit code %1").arg(child.exitCode());
    const QString output = lastLoggedLines();
    DiagnosticLogger::warn(category,
        QStringLiteral("[%1] ended unexpectedly (%2); last output: %3")
            .arg(m_config.name, how, output.isEmpty() ? QStringLiteral("none") : output));
}

QString NodeService::lastLoggedLines() const
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    file.seek(std::max<qint64>(0, size - endReportBytes));
    QString tail = QString::fromUtf8(file.read(endReportBytes));
    if (size > endReportBytes)
        tail.remove(0, tail.indexOf(u'\n') < 0 ? tail.size() : tail.indexOf(u'\n') + 1); // cut by the byte limit
    return DiagnosticLogger::scrubbedLastLines(tail, endReportLines);
}

void NodeService::childFailedToStart(QProcess *child)
{
    child->disconnect(this);
    child->deleteLater();
    if (child != m_process)
        return;
    ++m_generation;
    setProcess(nullptr);
    setRunning(m_runningBeforeLaunch);
    const QString reason = child->errorString();
    launchFailed(reason, reason);
}

QCoro::Task<void> NodeService::checkHealth()
{
    const std::optional<QString> address = m_config.healthURL;
    const QUrl url = address ? QUrl(*address, QUrl::StrictMode) : QUrl();
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        setStatusText(m_isRunning ? runningText : stoppedText);
        co_return;
    }
    QPointer<NodeService> self(this);
    const quint64 generation = m_generation;
    const QString procNetDirectory = m_config.procNetDirectory;
    const LoopbackHttp::Reply reply = co_await LoopbackHttp::get(url, healthTimeout);
    if (!self || generation != m_generation)
        co_return;
    if (reply.answered && reply.status == 200 && isOwnLoopbackServer(url, procNetDirectory)) {
        setRunning(true);
        setStatusText(runningText);
    } else if (m_isRunning) {
        setStatusText(unreachableText);
    }
}

} // namespace kestrune
