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
// nothing in this process has reaped them for a while: a library may be waiting for a child
// of its own, and QProcess reaps its children through the pidfds it holds, which are never
// touched.
//
// Processes are signalled through pidfds opened while they are unreaped children of this
// process, so never a stranger that got a reused id.
namespace kestrune::OrphanReaper {

// The variable the supervisor sets: the token, a dot and the supervisor's pid.
inline constexpr char treeVariable[] = "KESTRUNE_TREE";
// The longest finishNow() waits.
constexpr std::chrono::milliseconds finishBound {2000};
// How long an ended child that carries no mark may wait for someone else to reap it (scaled by
// Delay).
constexpr std::chrono::milliseconds unclaimedZombieDelay {5000};

// Makes this process a child subreaper and starts watching its children (SIGCHLD). On the
// main thread, before the first supervised child starts; later calls do nothing. False, and
// nothing changed, where QProcess cannot reap through pidfds (it would then reap through a
// SIGCHLD handler of its own).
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
