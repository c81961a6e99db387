/*
 * Runs one child process per call and records its pid and the pids it prints, so that a test can
 * check that cancelling leaves none alive. Process signals feed a stream that execute awaits.
 * Cancelling sends signals to the child's group, and the call ends only when the child's end
 * reaches that stream.
 */
#include "support/ChildProcessTool.h"

#include "core/AsyncStream.h"
#include "support/ChildProcessProbe.h"

#include <QFile>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace kestrune::test {

ChildProcessTool::ChildProcessTool(QString name, QString program, QStringList arguments)
    : m_name(std::move(name))
    , m_program(std::move(program))
    , m_arguments(std::move(arguments))
{
}

ToolDefinition ChildProcessTool::definition() const
{
    return ToolDefinition {m_name, description(), ToolInputSchema {}};
}

bool ChildProcessTool::allGone() const
{
    for (qint64 pid : std::as_const(*m_pids)) {
        if (ChildProcessProbe::isAlive(pid))
            return false;
    }
    return true;
}

QCoro::Task<QString> ChildProcessTool::execute(QJsonObject input, CancellationToken cancel)
{
    // Shares ownership of the list, so the coroutine can go on adding pids whatever becomes of the
    // tool.
    auto pids = m_pids;
    auto process = std::make_unique<QProcess>();
    process->setProgram(m_program);
    process->setArguments(m_arguments);
    // The child leads a new session and group whose id is its own pid, so a signal to -pid reaches
    // what it starts but not the test.
    process->setChildProcessModifier([] { ::setsid(); });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);

    AsyncStream<int> finished;
    QObject::connect(process.get(), &QProcess::finished, [finished](int code) { finished.push(code); });
    // QProcess does not emit finished for a program that failed to start; without this push the
    // await below would never end.
    QObject::connect(process.get(), &QProcess::errorOccurred, [finished](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finished.push(-1);
    });
    QProcess *raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, [raw, pids] {
        while (raw->canReadLine()) {
            bool ok = false;
            const qint64 pid = raw->readLine().trimmed().toLongLong(&ok);
            if (ok)
                pids->append(pid);
        }
    });

    process->start();
    const qint64 group = process->processId();
    // Added before the event loop can deliver output, so the child's pid precedes its printed
    // ones; hasPrinted allows for this extra entry.
    if (group > 0)
        pids->append(group);

    QTimer killTimer;
    killTimer.setSingleShot(true);
    QObject::connect(&killTimer, &QTimer::timeout, [group] { ::kill(-pid_t(group), SIGKILL); });
    // Declared after killTimer and so destroyed before it, as the callback holds the timer by
    // reference. The group has 500 ms between SIGTERM and SIGKILL.
    CancellationRegistration onCancel(cancel, [group, &killTimer] {
        if (group <= 0)
            return;
        ::kill(-pid_t(group), SIGTERM);
        killTimer.start(500);
    });

    const int code = (co_await finished.next()).value_or(-1);
    if (cancel.isCancelled())
        throw ToolError::executionFailed(QStringLiteral("Cancelled"));
    co_return QStringLiteral("exit %1").arg(code);
}

} // namespace kestrune::test
