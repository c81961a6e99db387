#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>
#include <chrono>

class QProcess;

// A child started in a process group of its own can be ended together with everything it
// started (pipelines, background jobs), which a signal to the child alone would leave behind.
namespace kestrune::ProcessGroup {

// In the child, between fork and exec: makes it the leader of a new process group (group id =
// its pid) and restores the default SIGPIPE disposition, so a pipeline in the child ends
// normally although this process ignores SIGPIPE; the child receives SIGTERM when this
// process dies (so spawn from the main thread: the request follows the forking thread).
// Async-signal-safe.
void prepareChild();

// Sets prepareChild() as the child modifier of `process`. Call before QProcess::start().
void startInOwnGroup(QProcess &process);

// True while any member of the group is alive. Zombies (exited, not yet reaped) count as
// gone: orphans may never be reaped where no init process collects them.
bool hasLiveMembers(qint64 groupId);

// Sends `signal` to every member; false when there is no such group.
bool signal(qint64 groupId, int signal);

// Asks the whole group to terminate (SIGTERM) and kills what is still alive after `grace`
// (scaled by Delay). Returns once no member is alive, or a grace after the kill.
QCoro::Task<void> terminate(qint64 groupId, std::chrono::milliseconds grace);

} // namespace kestrune::ProcessGroup
