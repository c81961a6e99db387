/*
 * Runs the test program a second time as a helper process and cleans up after it. The test calls
 * start(), then waitReady(), while the helper calls ready() once its children run;
 * killAndCollectSurvivors() then ends it. The two sides share only the environment variables for
 * mode and marker and the helper's standard output.
 */
#include "support/ParentHelper.h"

#include "support/ChildOutput.h"
#include "support/ChildProcessProbe.h"
#include "support/TestEnvironment.h"

#include <csignal>
#include <iostream>

namespace kestrune::test::ParentHelper {

namespace {

const char *const modeName = "KESTRUNE_TEST_HELPER";

} // namespace

QString mode()
{
    return qEnvironmentVariable(modeName);
}

QString marker()
{
    return qEnvironmentVariable(markerName.toLatin1().constData());
}

void start(QProcess &helper, const QString &mode, const QString &marker, const QStringList &launcher,
    QProcess::ProcessChannelMode channels)
{
    helper.setProgram(QCoreApplication::applicationFilePath());
    if (!launcher.isEmpty()) {
        helper.setProgram(launcher.first());
        // With the launcher {"unshare", "-r"} the program is unshare and its arguments are "-r"
        // and this program's path.
        helper.setArguments(launcher.mid(1) << QCoreApplication::applicationFilePath());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(modeName), mode);
    // Child processes inherit the environment by default, which is how the marker reaches the
    // helper's whole tree.
    environment.insert(markerName, marker);
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(channels);
    helper.start();
}

void ready()
{
    // std::endl flushes; standard output to a pipe is buffered, and the line could otherwise stay
    // in the helper.
    std::cout << "ready" << std::endl;
}

bool waitReady(QProcess &helper, int timeoutMs)
{
    // Also stops when the helper has ended, so an early crash does not use up the whole timeout.
    const bool said
        = waitUntil([&helper] { return helper.canReadLine() || helper.state() == QProcess::NotRunning; }, timeoutMs);
    // Peeking leaves any other first line unread; only the exact ready line is consumed.
    if (said && helper.canReadLine() && helper.peek(64).startsWith("ready\n")) {
        helper.readLine();
        return true;
    }
    qWarning("the helper is not ready: %s", qPrintable(howItEnded(helper)));
    return false;
}

QList<qint64> killAndCollectSurvivors(QProcess &helper, const QString &marker, int timeoutMs)
{
    ::kill(pid_t(helper.processId()), SIGKILL);
    helper.waitForFinished(timeoutMs);
    QList<qint64> survivors;
    // Each poll replaces the list, so the result holds the processes seen at the last look, before
    // killMarked() ends them.
    waitUntil(
        [&] {
            survivors = ChildProcessProbe::processesWith(markerName, marker);
            return survivors.isEmpty();
        },
        timeoutMs);
    killMarked(marker);
    return survivors;
}

void killMarked(const QString &marker)
{
    for (qint64 pid : ChildProcessProbe::processesWith(markerName, marker))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace kestrune::test::ParentHelper
