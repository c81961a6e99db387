#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>

// Kestrune as a child subreaper: what a supervised tree leaves when its supervisor is killed or
// stopped for good (by the tree itself, say) comes here instead of to init, and is ended.
//
// The supervisor marks its command's environment with the token of this process and its own
// pid (ProcessSupervisor::wrap passes the token), so every process of the tree carries the
// mark. Only children that carry it are ended: a detached launch (a link opened in the browser)
// or a library's daemon (an autospawned sound server) comes here too once its parent has gone,
// and is none of a tree's business. Those are left alone, and reaped once they have ended and
// nothing in this process has reaped them for a while.
//
// Processes are signalled through pidfds opened while they are unreaped children of this
// process, so never a stranger that got a reused id.
//
// Its state is the whole process's: the subreaper flag, a SIGCHLD handler, and every thread's
// children. Nothing in the process layer installs it: the application does at launch
// (app/ProcessHousekeeping), and a test or tool that wants it calls install(). Without it,
// supervised commands still run, stop and time out through their supervisors, and nothing is
// signalled or reaped that was not asked for, but:
// - what a killed supervisor leaves goes to init (or the nearest subreaper above) and lives on,
//   unless the tree's cgroup (TreeCgroup) holds it; a stop then waits for none of it;
// - a supervisor its tree has stopped is continued only by a stop of its tree
//   (ProcessTree::TreeStop): a command that ends meanwhile is reported at its time-out.
//
// What it assumes about QProcess (Qt 6.4 on Linux 5.4 or later):
// - QProcess starts children through forkfd, which clones them with CLONE_PIDFD wherever
//   waitid() takes P_PIDFD, holds that pidfd until it has reaped the child through it, and then
//   installs no SIGCHLD handler and never waits for any child (waitpid(-1)). install() asks
//   the kernel forkfd's own question and refuses where the answer is no: forkfd then reaps
//   through a SIGCHLD handler of its own, which this one must not race.
// - The handler here reaps nothing: it wakes the main thread, whose sweep reaps only the marked
//   orphans it adopted, each through its own pidfd, and ended children without a mark that have
//   waited unclaimed for unclaimedZombieDelay (at once when they ended in one of this instance's
//   tree cgroups: a daemon killed with its tree) and that no pidfd of this process names. Those
//   pidfds are found in /proc/self/fd (links to "anon_inode:[pidfd]"), their pids in the "Pid:"
//   line of /proc/self/fdinfo/<fd>: QProcess's children, and any other library's that waits
//   through a pidfd, are skipped.
// - The handler calls the one it replaced, which still hears of every child.
// Should Qt stop holding a pidfd for each unreaped child, a child that QProcess has not reaped
// within unclaimedZombieDelay (its event loop blocked) could be reaped here first, and QProcess
// would lose its exit status. Should Qt reap with waitpid(-1), it would take the adopted
// orphans' statuses too; the sweep counts those as ended (ECHILD), so nothing is waited for in
// vain.
namespace kestrune::OrphanReaper {

// The variable the supervisor sets: the token, a dot and the supervisor's pid.
inline constexpr char treeVariable[] = "KESTRUNE_TREE";
// The longest finishNow() waits.
constexpr std::chrono::milliseconds finishBound {2000};
// How long an ended child that carries no mark may wait for someone else to reap it (scaled by
// Delay).
constexpr std::chrono::milliseconds unclaimedZombieDelay {5000};

// Makes this process a child subreaper and starts watching its children (SIGCHLD), for the rest
// of the process's life: an orphan given up on may still end and must be reaped, and a handler
// taken away while a signal is on its way would race the wake pipe. On the main thread, after
// the QCoreApplication is made and before the first supervised child starts; later calls do
// nothing. False, and nothing changed, where QProcess cannot reap through pidfds (it would then
// reap through a SIGCHLD handler of its own).
bool install();
bool isInstalled();

// This process's token: letters and digits, made once.
const QByteArray &token();

// Looks at this process's children now: a marked orphan is killed at once (its supervisor, dead,
// took the tree's grace with it), a stopped supervisor is continued, and ended orphans are
// reaped. Any thread; runs by itself on the main thread when a child ends or stops.
void sweep();

// Whether a process of the tree of the supervisor `supervisorPid` came here and has not ended
// yet (one killed over ProcessTree::killedWait ago is given up on). Sweeps first.
bool hasOrphansOf(qint64 supervisorPid);

// At quit, without the event loop: kills every marked orphan and waits until each has ended or
// been given up on, finishBound at most, whatever the orphans do meanwhile.
void finishNow();

} // namespace kestrune::OrphanReaper
