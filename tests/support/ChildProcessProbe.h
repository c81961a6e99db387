#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What a test may read of a child process, and when. Right after QProcess::start() the child
// may not have exec'd yet: its /proc files still describe a copy of the test, or are empty.
namespace kestrune::test::ChildProcessProbe {

// The bound on waiting for a Node program to be ready: loading the browser daemon's packages
// takes about a second on a quiet machine, and over 20 s with ten runnable processes per
// core. Only a daemon that truly does not start waits this long.
constexpr int nodeReadyTimeoutMs = 90000;

// Waits, with the event loop running, until /proc/<pid>/exe names `program` (symbolic links
// resolved) and its arguments and environment are in place; false when the time runs out or
// the process is gone.
bool waitForExec(qint64 pid, const QString &program, int timeoutMs = 20000);

// The environment and the command line the process was started with, split at NUL.
QList<QByteArray> environment(qint64 pid);
QList<QByteArray> commandLine(qint64 pid);

// The command a supervisor (kestrune-supervise) runs: its child once it has forked one, waited
// for with the event loop running; `pid` itself when it is no supervisor; 0 on time-out.
qint64 supervisedCommand(qint64 pid, int timeoutMs = 20000);

// Processes (zombies excluded) whose environment holds `name`=`value`: every process a test
// started with that variable, however deep in the tree.
QList<qint64> processesWith(const QString &name, const QString &value);

// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' zombie); 0 when it is gone.
char stateOf(qint64 pid);
// Its parent's pid; 0 when it is gone.
qint64 parentOf(qint64 pid);

// True while the process exists and is no zombie: an orphan may stay unreaped where no init
// process collects it.
bool isAlive(qint64 pid);

// True while any process of the group is alive. Zombies (exited, not yet reaped) count as gone:
// orphans may never be reaped where no init process collects them. When /proc cannot be read
// it answers true, so a test waiting for the group's end fails rather than passes.
bool groupIsAlive(qint64 groupId);

// A shell command that starts a daemon as servers and tools do: it leaves the process group
// (setsid and a double fork), ignores SIGTERM and SIGHUP and reads no input, so neither a
// signal to the group nor the end of its input ends it. Its environment holds
// KESTRUNE_TEST_DAEMON=`marker`. The command returns once the daemon runs.
QString stubbornDaemonCommand(const QString &marker);
// The live daemons the command started with `marker`.
QList<qint64> stubbornDaemons(const QString &marker);

// A port nothing listens on now, picked below the kernel's ephemeral range: other tests'
// servers on port 0 and outgoing connections never get it, so between this call and a
// child's bind no other process takes it and answers in the child's place.
quint16 unusedLoopbackPort();

} // namespace kestrune::test::ChildProcessProbe
