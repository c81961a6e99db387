#include "tools/ProcessGroup.h"

#include "core/Delay.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kestrune::ProcessGroup {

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

namespace {

// State and process group from /proc/<pid>/stat; false when the process is gone.
bool readStat(const char *pid, char &state, long long &group)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return false;
    buffer[size] = '\0';
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const char *end = std::strrchr(buffer, ')');
    if (!end)
        return false;
    long long parent = 0;
    return std::sscanf(end + 1, " %c %lld %lld", &state, &parent, &group) == 3;
}

} // namespace

bool hasLiveMembers(qint64 groupId)
{
    if (groupId <= 0 || (::kill(pid_t(-groupId), 0) != 0 && errno == ESRCH))
        return false;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return true; // cannot tell: assume alive so the caller still kills
    bool alive = false;
    while (dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char state = 0;
        long long group = 0;
        if (readStat(entry->d_name, state, group) && group == groupId && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

bool signal(qint64 groupId, int signalNumber)
{
    return groupId > 0 && ::kill(pid_t(-groupId), signalNumber) == 0;
}

QCoro::Task<void> terminate(qint64 groupId, std::chrono::milliseconds grace)
{
    using namespace std::chrono_literals;
    if (!signal(groupId, SIGTERM))
        co_return;
    const auto deadline = Delay::scaled(grace);
    QElapsedTimer elapsed;
    elapsed.start();
    bool killed = false;
    while (hasLiveMembers(groupId)) {
        if (std::chrono::milliseconds(elapsed.elapsed()) >= deadline) {
            // A killed process still needs a moment to die; one that cannot (stuck in the
            // kernel) is not waited for beyond a second grace.
            if (killed)
                co_return;
            signal(groupId, SIGKILL);
            killed = true;
            elapsed.restart();
        }
        co_await QCoro::sleepFor(10ms);
    }
}

} // namespace kestrune::ProcessGroup
