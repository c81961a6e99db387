#include "process/ProcessTree.h"

#include "platform/ProcStat.h"
#include "process/OrphanReaper.h"
#include "process/ProcessSupervisor.h"
#include "process/TreeCgroup.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace kestrune::ProcessTree {

namespace {
// Read in the child after fork, where it still holds the parent's value.
const pid_t parentProcessId = ::getpid();
} // namespace

void prepareChild()
{
    ::setpgid(0, 0);
    // A child must not outlive this process, even when it is killed without a chance to
    // stop its children. The signal is tied to the forking thread, hence main-thread spawns.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parentProcessId)
        ::_exit(127); // the parent died before the request took hold
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void startInOwnGroup(QProcess &process)
{
    process.setChildProcessModifier(&prepareChild);
}

bool signal(qint64 groupId, int signalNumber)
{
    return groupId > 0 && ::kill(pid_t(-groupId), signalNumber) == 0;
}

namespace {

// A child that survived the kill cannot be reaped now, and deleting its QProcess would block
// until it ends: it deletes itself when it ends instead.
void release(QProcess *process)
{
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    process->disconnect();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

} // namespace

TreeStop::TreeStop(QProcess *process, std::chrono::milliseconds grace, qint64 pid)
    : m_process(process)
    , m_cgroup(TreeCgroup::of(process))
    , m_pid(process && process->processId() > 0 ? process->processId() : pid)
    , m_grace(std::max(grace, std::chrono::milliseconds(0)))
{
    const QString helper = ProcessSupervisor::program();
    m_supervised = process && !helper.isEmpty() && process->program() == helper;
    m_elapsed.start();
    poll();
}

void TreeStop::request()
{
    m_requested = true;
    m_pid = m_process->processId();
    if (m_pid <= 0)
        return;
    if (m_supervised) {
        // To the supervisor alone, which owns the stop; the grace rides along. Its tree may
        // have stopped it, and a stopped process acts on nothing.
        sigval value {};
        value.sival_int = int(std::min<qint64>(m_grace.count(), INT_MAX));
        ::sigqueue(pid_t(m_pid), SIGTERM, value);
        ::kill(pid_t(m_pid), SIGCONT);
        return;
    }
    if (!signal(m_pid, SIGTERM))
        ::kill(pid_t(m_pid), SIGTERM);
}

// Its tree may stop it again while it ends the tree.
void TreeStop::continueIfStopped()
{
    char name[24];
    std::snprintf(name, sizeof name, "%lld", static_cast<long long>(m_pid));
    ProcStat stat;
    if (m_pid > 0 && readProcStat(name, stat) && stat.state == 'T')
        ::kill(pid_t(m_pid), SIGCONT);
}

void TreeStop::killGroup()
{
    m_killed = true;
    m_killedAt = m_elapsed.elapsed();
    if (m_pid > 0 && !signal(m_pid, SIGKILL))
        ::kill(pid_t(m_pid), SIGKILL);
    if (m_cgroup)
        m_cgroup->kill();
}

bool TreeStop::poll(int waitMs)
{
    if (m_done)
        return true;
    if (!m_process) {
        m_done = true;
        return true;
    }
    // Between fork and exec the child is still a copy of this program, with its handlers:
    // the request waits for the exec.
    if (m_process->state() == QProcess::Starting && waitMs > 0)
        m_process->waitForStarted(waitMs);
    if (m_process->state() == QProcess::Running && !m_requested)
        request();
    else if (m_process->state() == QProcess::Running && m_supervised && !m_killed)
        continueIfStopped();
    if (m_process->state() != QProcess::NotRunning && waitMs > 0 && m_requested)
        m_process->waitForFinished(waitMs);
    const qint64 elapsed = m_elapsed.elapsed();
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        // Reaped: its id may belong to a stranger from now on. A supervisor that did not end
        // its tree (killed, or given up on) left it to OrphanReaper.
        // Each orphan is bounded by its own grace and killedWait; this bound is for a tree
        // that keeps forking while it is killed.
        if (m_endedAt < 0)
            m_endedAt = elapsed;
        // What is left in the tree's cgroup, whatever it did to escape the rest, is killed; once
        // more on each look in case the kernel's kill is the freezer's, which may miss a fork.
        const bool giveUp = std::chrono::milliseconds(elapsed - m_endedAt) >= killedWait;
        if (m_cgroup && m_cgroup->isPopulated() && !giveUp) {
            m_cgroup->kill();
            if (waitMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (m_cgroup->isPopulated())
                return false;
        }
        m_done = !m_supervised || m_pid <= 0 || !OrphanReaper::hasOrphansOf(m_pid)
            || std::chrono::milliseconds(elapsed - m_endedAt) >= orphanWaitBound;
        if (!m_done && waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return m_done;
    }
    if (!m_killed) {
        const auto killAt = m_supervised ? m_grace + lastResortDelay : m_grace;
        if (m_requested && std::chrono::milliseconds(elapsed) >= killAt)
            killGroup();
        else if (!m_requested && std::chrono::milliseconds(elapsed) >= killAt + lastResortDelay)
            m_done = true; // never started: nothing of it to stop
    } else if (std::chrono::milliseconds(elapsed - m_killedAt) >= killedWait) {
        m_done = true;
    }
    return m_done;
}

QCoro::Task<void> stop(QProcess &process, std::chrono::milliseconds grace, qint64 pid)
{
    using namespace std::chrono_literals;
    TreeStop tree(&process, grace, pid);
    while (!tree.poll())
        co_await QCoro::sleepFor(10ms);
}

StoppingTrees::StoppingTrees()
{
    m_poll.setInterval(std::chrono::milliseconds(10));
    QObject::connect(&m_poll, &QTimer::timeout, [this] { pollAll(); });
}

StoppingTrees::~StoppingTrees()
{
    m_poll.stop();
    finishNow();
}

void StoppingTrees::add(QProcess *process, std::chrono::milliseconds grace, qint64 pid)
{
    process->disconnect();
    process->setParent(nullptr);
    m_stops.push_back(std::make_unique<TreeStop>(process, grace, pid));
    if (!m_poll.isActive() && QCoreApplication::instance())
        m_poll.start();
}

void StoppingTrees::pollAll()
{
    for (auto it = m_stops.begin(); it != m_stops.end();) {
        if ((*it)->poll()) {
            release((*it)->process());
            it = m_stops.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_stops.empty())
        return;
    m_poll.stop();
    if (m_onEmpty)
        m_onEmpty();
}

void StoppingTrees::finishNow()
{
    // One short wait per tree and round: every tree's clock runs meanwhile, so they all end
    // within the longest bound, not the sum.
    while (!m_stops.empty()) {
        for (auto it = m_stops.begin(); it != m_stops.end();) {
            if ((*it)->poll(5)) {
                release((*it)->process());
                it = m_stops.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_poll.stop();
}

} // namespace kestrune::ProcessTree
