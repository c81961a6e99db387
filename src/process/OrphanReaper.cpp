#include "process/OrphanReaper.h"

#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "platform/ProcStat.h"
#include "process/ProcessSupervisor.h"
#include "process/ProcessTree.h"
#include "process/TreeCgroup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune::OrphanReaper {

namespace {

constexpr std::chrono::milliseconds loggedAdoptionMemory {60000};
// A child whose environment reads empty may be in the middle of exec (the kernel shows no
// environment until the new program's is in place): it is read again this often, for so long.
constexpr qint64 unsureRetryMs = 10;
constexpr std::chrono::milliseconds unsureWait {1000};

// Through syscall(): the C library's wrappers are not declared for C++ in every version.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

void pidfdSignal(int pidfd, int signalNumber)
{
    ::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0);
}

struct Orphan {
    pid_t pid = 0;
    int pidfd = -1;
    qint64 supervisor = 0;
    qint64 killedAt = 0;
};

struct Child {
    pid_t pid = 0;
    char state = 0;
};

// What a child's environment says of its tree: marked with a supervisor, unmarked, or not
// known yet (it read empty).
struct Mark {
    bool known = true;
    std::optional<qint64> supervisor;
};

// Written by the SIGCHLD handler, read on the main thread.
int wakeFds[2] = {-1, -1};
struct sigaction previousAction { };
std::atomic<bool> installed {false};

void onChildSignal(int signalNumber, siginfo_t *info, void *context)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[1], &byte, 1);
    // Whoever handled it before still hears of it.
    if ((previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_sigaction)
        previousAction.sa_sigaction(signalNumber, info, context);
    else if (!(previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_handler != SIG_DFL
        && previousAction.sa_handler != SIG_IGN)
        previousAction.sa_handler(signalNumber);
    errno = saved;
}

class Reaper {
public:
    static Reaper &instance()
    {
        static Reaper *reaper = new Reaper; // never destroyed: its state is needed to the end
        return *reaper;
    }

    void startWatching()
    {
        m_clock.start();
        m_notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] {
            char buffer[64];
            while (::read(wakeFds[0], buffer, sizeof buffer) > 0) { }
            sweep();
        });
        m_timer = new QTimer(QCoreApplication::instance());
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { sweep(); });
    }

    void sweep()
    {
        std::unique_lock lock(m_mutex);
        const qint64 now = m_clock.elapsed();
        reapOrphans();
        std::vector<Child> unclaimed;
        std::map<pid_t, qint64> unsure;
        for (const Child &child : children()) {
            if (isTracked(child.pid))
                continue;
            if (child.state == 'Z') {
                unclaimed.push_back(child);
                continue;
            }
            const Mark mark = markOf(child.pid);
            if (mark.supervisor) {
                adopt(child.pid, *mark.supervisor, now);
                continue;
            }
            if (!mark.known) {
                const auto seen = m_unsure.find(child.pid);
                unsure.emplace(child.pid, seen == m_unsure.end() ? now : seen->second);
            }
            if (child.state == 'T')
                continueIfSupervisor(child.pid);
        }
        m_unsure = std::move(unsure);
        reapUnclaimed(unclaimed, now);
        const qint64 next = nextDeadline(now);
        lock.unlock();
        scheduleSweep(next);
    }

    // An orphan killed a while ago that still has not ended cannot die (stuck in the kernel):
    // it is not waited for any more.
    bool hasOrphansOf(std::optional<qint64> supervisor)
    {
        sweep();
        std::lock_guard lock(m_mutex);
        const qint64 now = m_clock.elapsed();
        // A child not known yet may be any supervisor's orphan.
        return std::any_of(m_orphans.begin(), m_orphans.end(), [&](const Orphan &o) {
            return (!supervisor || o.supervisor == *supervisor) && now - o.killedAt < ProcessTree::killedWait.count();
        }) || std::any_of(m_unsure.begin(), m_unsure.end(), [&](const auto &entry) {
            return now - entry.second < unsureWait.count();
        });
    }

    // Bounded whatever the orphans do: each is killed the moment it is seen, and one that
    // cannot die is given up on after killedWait.
    void finishNow()
    {
        using namespace std::chrono_literals;
        QElapsedTimer waited;
        waited.start();
        while (hasOrphansOf(std::nullopt) && waited.elapsed() < finishBound.count())
            std::this_thread::sleep_for(5ms);
    }

private:
    // The children of this process: from the threads' lists where the kernel keeps them (an
    // orphan is listed under the thread that adopted it), else from every process's parent.
    std::vector<Child> children() const
    {
        std::vector<Child> found;
        bool listed = false;
        if (DIR *tasks = ::opendir("/proc/self/task")) {
            while (dirent *entry = ::readdir(tasks)) {
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                    continue;
                QFile list(QStringLiteral("/proc/self/task/%1/children").arg(QLatin1String(entry->d_name)));
                if (!list.open(QIODevice::ReadOnly))
                    continue;
                listed = true;
                for (const QByteArray &pid : list.readAll().split(' ')) {
                    ProcStat stat;
                    if (!pid.trimmed().isEmpty() && readProcStat(pid.trimmed().constData(), stat)
                        && stat.parent == ::getpid())
                        found.push_back({pid_t(pid.trimmed().toInt()), stat.state});
                }
            }
            ::closedir(tasks);
        }
        if (listed)
            return found;
        if (DIR *proc = ::opendir("/proc")) {
            while (dirent *entry = ::readdir(proc)) {
                ProcStat stat;
                if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && readProcStat(entry->d_name, stat)
                    && stat.parent == ::getpid())
                    found.push_back({pid_t(std::atoi(entry->d_name)), stat.state});
            }
            ::closedir(proc);
        }
        return found;
    }

    bool isTracked(pid_t pid) const
    {
        return std::any_of(m_orphans.begin(), m_orphans.end(), [pid](const Orphan &o) { return o.pid == pid; });
    }

    // The supervisor named by the child's mark, when it carries this process's token.
    static Mark markOf(pid_t pid)
    {
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray prefix = QByteArray(treeVariable) + '=' + token() + '.';
        // The environment comes first in the process's memory; a large one is read in full.
        const QByteArray environment = file.read(4 * 1024 * 1024);
        if (environment.isEmpty())
            return {false, std::nullopt};
        qsizetype at = environment.startsWith(prefix) ? 0 : environment.indexOf('\0' + prefix);
        if (at < 0)
            return {};
        at += environment.at(at) == '\0' ? prefix.size() + 1 : prefix.size();
        const qsizetype end = environment.indexOf('\0', at);
        bool valid = false;
        const qint64 supervisor = environment.mid(at, end < 0 ? -1 : end - at).toLongLong(&valid);
        return {true, valid ? std::optional(supervisor) : std::nullopt};
    }

    // A pidfd for `pid` known to be an unreaped child of this process when it was opened.
    static int openChild(pid_t pid)
    {
        const int pidfd = pidfdOpen(pid);
        if (pidfd < 0)
            return -1;
        char name[16];
        std::snprintf(name, sizeof name, "%d", int(pid));
        ProcStat stat;
        // Opened first, checked then: the check is about the process the pidfd holds.
        if (!readProcStat(name, stat) || stat.parent != ::getpid()) {
            ::close(pidfd);
            return -1;
        }
        return pidfd;
    }

    // Its supervisor is dead (it would have reaped it otherwise), and with it the tree's grace:
    // a process that forks and exits faster than any grace (a new pid each hop) would outrun it.
    void adopt(pid_t pid, qint64 supervisor, qint64 now)
    {
        const int pidfd = openChild(pid);
        if (pidfd < 0)
            return;
        pidfdSignal(pidfd, SIGKILL);
        m_orphans.push_back({pid, pidfd, supervisor, now});
        // Once per supervisor, however many processes its tree forks on the way.
        const auto logged = m_loggedAdoption.find(supervisor);
        if (logged == m_loggedAdoption.end() || now - logged->second >= loggedAdoptionMemory.count())
            DiagnosticLogger::warn(QStringLiteral("ProcessSupervisor"),
                QStringLiteral("The supervisor %1 ended before its processes did: Kestrune ends them").arg(supervisor));
        m_loggedAdoption[supervisor] = now;
    }

    // A supervisor that was stopped (by its own tree) can neither report nor end anything.
    static void continueIfSupervisor(pid_t pid)
    {
        const QString helper = ProcessSupervisor::program();
        if (helper.isEmpty()
            || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath()
                != QFileInfo(helper).canonicalFilePath())
            return;
        const int pidfd = openChild(pid);
        if (pidfd < 0)
            return;
        pidfdSignal(pidfd, SIGCONT);
        ::close(pidfd);
    }

    // Marked orphans were never started here: nobody else waits for them.
    void reapOrphans()
    {
        for (auto it = m_orphans.begin(); it != m_orphans.end();) {
            siginfo_t info {};
            const int result = ::waitid(P_PIDFD, id_t(it->pidfd), &info, WEXITED | WNOHANG);
            if ((result == 0 && info.si_pid != 0) || (result < 0 && errno == ECHILD)) {
                ::close(it->pidfd);
                it = m_orphans.erase(it);
            } else {
                ++it;
            }
        }
        const qint64 now = m_clock.elapsed();
        for (auto it = m_loggedAdoption.begin(); it != m_loggedAdoption.end();)
            it = now - it->second >= loggedAdoptionMemory.count() ? m_loggedAdoption.erase(it) : std::next(it);
    }

    // The pids this process holds pidfds for: QProcess's children among them.
    static std::set<pid_t> pidfdHolders()
    {
        std::set<pid_t> pids;
        DIR *fds = ::opendir("/proc/self/fd");
        if (!fds)
            return pids;
        while (dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            const QString target
                = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(QLatin1String(entry->d_name)));
            if (!target.endsWith(QLatin1String("[pidfd]")))
                continue;
            QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(QLatin1String(entry->d_name)));
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : info.readAll().split('\n')) {
                if (line.startsWith("Pid:"))
                    pids.insert(pid_t(line.mid(4).trimmed().toInt()));
            }
        }
        ::closedir(fds);
        return pids;
    }

    // Ended children that carry no mark: reaped once nobody here has for a while.
    void reapUnclaimed(const std::vector<Child> &zombies, qint64 now)
    {
        std::map<pid_t, qint64> stillThere;
        std::set<pid_t> held;
        bool heldRead = false;
        for (const Child &zombie : zombies) {
            const auto seen = m_unclaimed.find(zombie.pid);
            const qint64 since = seen == m_unclaimed.end() ? now : seen->second;
            // One that ended in a tree's cgroup (a daemon killed with its tree) is the trees'
            // business whatever its environment said, and nobody else's to reap.
            if (now - since < Delay::scaled(unclaimedZombieDelay).count() && !TreeCgroup::holdsProcess(zombie.pid)) {
                stillThere.emplace(zombie.pid, since);
                continue;
            }
            if (!heldRead) {
                held = pidfdHolders();
                heldRead = true;
            }
            if (held.count(zombie.pid))
                continue; // QProcess reaps it
            int status = 0;
            ::waitpid(zombie.pid, &status, WNOHANG);
        }
        m_unclaimed = std::move(stillThere);
    }

    qint64 nextDeadline(qint64 now) const
    {
        qint64 next = -1;
        auto consider = [&next](qint64 at) { next = next < 0 ? at : std::min(next, at); };
        for (const Orphan &orphan : m_orphans)
            consider(orphan.killedAt + ProcessTree::killedWait.count());
        for (const auto &[pid, since] : m_unclaimed)
            consider(since + Delay::scaled(unclaimedZombieDelay).count());
        for (const auto &[pid, since] : m_unsure) {
            if (now - since < unsureWait.count())
                consider(now + unsureRetryMs);
        }
        return next < 0 ? -1 : std::max<qint64>(0, next - now);
    }

    void scheduleSweep(qint64 inMs)
    {
        if (inMs < 0 || !m_timer)
            return;
        QMetaObject::invokeMethod(m_timer, [timer = m_timer.data(), inMs] {
            if (!timer->isActive() || timer->remainingTime() > inMs)
                timer->start(int(std::min<qint64>(inMs, 60000)));
        });
    }

    std::mutex m_mutex;
    QElapsedTimer m_clock;
    QPointer<QSocketNotifier> m_notifier;
    QPointer<QTimer> m_timer;
    std::vector<Orphan> m_orphans;
    // A supervisor whose end was logged, and when its tree was last seen here; a pid reused
    // long after is another supervisor.
    std::map<qint64, qint64> m_loggedAdoption;
    std::map<pid_t, qint64> m_unclaimed; // an ended child without a mark, and since when
    std::map<pid_t, qint64> m_unsure; // a live child whose environment read empty, and since when
};

} // namespace

const QByteArray &token()
{
    static const QByteArray value = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    return value;
}

bool install()
{
    if (installed)
        return true;
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return false;
    // QProcess reaps through pidfds where waitid() takes them, and then installs no SIGCHLD
    // handler of its own; elsewhere this process must not become anybody's reaper. Asked as
    // forkfd asks: a descriptor that cannot be open is refused as a bad one (EBADF), not as an
    // unknown kind of id (EINVAL).
    siginfo_t probe {};
    if (::waitid(P_PIDFD, id_t(INT_MAX), &probe, WEXITED | WNOHANG) == 0 || errno != EBADF)
        return false;
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        ::close(wakeFds[0]);
        ::close(wakeFds[1]);
        return false;
    }
    Reaper::instance().startWatching();
    // Without SA_NOCLDSTOP: a supervisor stopped by its tree is continued at once.
    struct sigaction action { };
    action.sa_sigaction = &onChildSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, &previousAction);
    installed = true;
    return true;
}

bool isInstalled()
{
    return installed;
}

void sweep()
{
    if (installed)
        Reaper::instance().sweep();
}

bool hasOrphansOf(qint64 supervisorPid)
{
    return installed && Reaper::instance().hasOrphansOf(supervisorPid);
}

void finishNow()
{
    if (installed)
        Reaper::instance().finishNow();
}

} // namespace kestrune::OrphanReaper
