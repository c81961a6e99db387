#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune {
class TreeCgroup;
}

// A child and everything it starts (pipelines, background jobs, daemons that left its group)
// form one tree, started and stopped as a whole: a signal to the child alone would leave the
// rest behind. The child leads a process group of its own; a stop ends the whole tree.
namespace kestrune::ProcessTree {

// In the child, between fork and exec: makes it the leader of a new process group (group id =
// its pid) and restores the default SIGPIPE disposition, so a pipeline in the child ends
// normally although this process ignores SIGPIPE; the child receives SIGTERM when this
// process dies (so spawn from the main thread: the request follows the forking thread).
// Async-signal-safe.
void prepareChild();

// Sets prepareChild() as the child modifier of `process`. Call before QProcess::start().
void startInOwnGroup(QProcess &process);

// Sends `signal` to every member; false when there is no such group. Only while the group's
// leader is known to be unreaped: once all its members are gone, the id may be a stranger's.
bool signal(qint64 groupId, int signal);

// How long past a supervisor's own grace the application waits for it to end its tree and
// exit, before it kills the supervisor's group itself.
constexpr std::chrono::milliseconds lastResortDelay {1000};
// How long a killed process is waited for before it is given up on (stuck in the kernel).
constexpr std::chrono::milliseconds killedWait {1000};
// How long a stop waits for what a killed supervisor left, at most.
constexpr std::chrono::milliseconds orphanWaitBound {5000};

// The stop of one process tree: `process` was started in a group of its own, under the
// supervisor (ProcessSupervisor::wrap) or not. Supervised, the supervisor alone is asked to
// stop, with `grace` (it ends the command's group and every descendant that left it, then
// exits), and continued should its tree have stopped it; it is killed here only if it has not
// exited a lastResortDelay later. The stop is over once the supervisor has been reaped and
// nothing it left has come to OrphanReaper, or all that came has ended (a supervisor killed
// by its own tree leaves its tree there). Where the tree has a cgroup (TreeCgroup), whatever is
// left in it once the supervisor has been reaped or killed is killed too, and the stop is over
// once it has emptied. Unsupervised, the group gets SIGTERM, and SIGKILL
// after `grace`. A process or group is signalled only while its leader is unreaped (its
// QProcess still running), so never a recycled id. The grace is taken as given (callers scale
// it). `pid` names the supervisor of a process that has ended already.
class TreeStop {
public:
    TreeStop(QProcess *process, std::chrono::milliseconds grace, qint64 pid = 0);

    // One look: sends what is due and tells whether the stop is over (the process reaped, gone,
    // or given up on). Blocks up to `waitMs` to reap the process where no event loop runs;
    // with 0 the event loop reaps it.
    bool poll(int waitMs = 0);
    QProcess *process() const { return m_process; }

private:
    void request();
    void continueIfStopped();
    void killGroup();

    QPointer<QProcess> m_process;
    std::shared_ptr<TreeCgroup> m_cgroup;
    qint64 m_pid = 0;
    bool m_supervised = false;
    std::chrono::milliseconds m_grace;
    QElapsedTimer m_elapsed;
    bool m_requested = false;
    bool m_killed = false;
    qint64 m_killedAt = 0;
    qint64 m_endedAt = -1;
    bool m_done = false;
};

// Stops the tree and returns once the stop is over; on a thread with an event loop. `pid` as
// for TreeStop.
QCoro::Task<void> stop(QProcess &process, std::chrono::milliseconds grace, qint64 pid = 0);

// Trees being stopped, all at once: on the event loop, or finished in place at quit. Each
// process is taken over (its parent cleared, its signals to others disconnected) and deleted
// once reaped; one given up on deletes itself should it ever end. Main thread only.
class StoppingTrees {
public:
    StoppingTrees();
    ~StoppingTrees(); // finishes what is left, in place

    // Asks for the stop now. `pid` as for TreeStop.
    void add(QProcess *process, std::chrono::milliseconds grace, qint64 pid = 0);
    bool isEmpty() const { return m_stops.empty(); }
    // Called from the event loop once the last stop is over (not from inside add()).
    void setOnEmpty(std::function<void()> onEmpty) { m_onEmpty = std::move(onEmpty); }
    // Waits in place, without the event loop, until every stop is over: in parallel, so
    // bounded by the longest grace plus lastResortDelay and killedWait.
    void finishNow();

private:
    void pollAll();

    std::vector<std::unique_ptr<TreeStop>> m_stops;
    QTimer m_poll;
    std::function<void()> m_onEmpty;
};

} // namespace kestrune::ProcessTree
