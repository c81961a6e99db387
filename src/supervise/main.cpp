// kestrune-supervise: runs one command so that nothing it starts outlives Kestrune, however
// Kestrune ends.
//
//   kestrune-supervise --parent PID [--grace-ms N] [--status-fd FD] [--keep-background] -- PROGRAM [ARG...]
//
// The parent-death signal the kernel offers reaches a direct child only; a server started
// through `npx` or `bash -c` is a grandchild and would live on. This program sits between
// Kestrune and the command: a child subreaper (orphans of the command become its children,
// not init's) with a parent-death signal of its own. Kestrune starts it as the leader of a new
// process group, and the command runs in that group with the standard streams it was given.
//
// - Kestrune's orderly stop is unchanged: it signals the group (SIGTERM, then SIGKILL after its
//   grace), which reaches the command and this program alike. Told to stop, this program
//   passes SIGTERM to descendants that left the group and kills every descendant once the
//   grace is over, should Kestrune not be there to do it.
// - When Kestrune dies (PID given with --parent), it ends the whole tree: SIGTERM to the group
//   and to every descendant, SIGKILL to what is left after the grace. Not SIGKILL at once: the
//   browser daemon closes its browser and a server its files in the grace, and the bound on
//   the whole end stays the grace, as for an orderly stop.
// - When the command ends, by default what it left behind is ended the same way (a server that
//   died takes its children with it). With --keep-background its background jobs may run on, as
//   a shell's would; its status is then written to the status file descriptor at once, so the
//   caller sees the command's end although this program waits on for the jobs.
// - It exits with the command's exit status, or dies by the signal that ended the command, so
//   the caller sees the command's own end.
//
// Plain POSIX and Linux calls, no Qt: it starts in a millisecond and links nothing of Kestrune.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char *self = "kestrune-supervise";
constexpr int usageFailure = 125;
// Sent by the kernel when the parent's forking thread ends; nothing else sends it here.
constexpr int parentDeathSignal = SIGUSR1;
// Between the kill and giving up on a process that cannot die (stuck in the kernel).
constexpr long killRepeatMs = 20;
// How often the parent is looked for once the parent-death signal can no longer tell.
constexpr long parentPollMs = 500;

struct Options {
    pid_t parent = 0;
    long graceMs = 2000;
    int statusFd = -1;
    bool keepBackground = false;
    char **command = nullptr;
};

bool parseNumber(const char *text, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--") {
            if (i + 1 >= argc)
                return false;
            options.command = argv + i + 1;
            return options.parent > 0;
        }
        if (flag == "--keep-background") {
            options.keepBackground = true;
            continue;
        }
        long value = 0;
        if (i + 1 >= argc || !parseNumber(argv[i + 1], value))
            return false;
        ++i;
        if (flag == "--parent")
            options.parent = pid_t(value);
        else if (flag == "--grace-ms")
            options.graceMs = value;
        else if (flag == "--status-fd")
            options.statusFd = int(value);
        else
            return false;
    }
    return false;
}

long nowMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void writeAll(int fd, const char *text, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= size_t(written);
    }
}

struct Process {
    pid_t pid;
    pid_t parent;
    pid_t group;
};

// Every process below `root`, from /proc. Processes that fork meanwhile may be missed: the
// callers that must catch everything repeat the walk.
std::vector<Process> descendantsOf(pid_t root)
{
    std::vector<Process> processes;
    if (DIR *proc = ::opendir("/proc")) {
        while (dirent *entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            char path[300];
            std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char buffer[512];
            const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
            if (size <= 0)
                continue;
            buffer[size] = '\0';
            // The command name may hold blanks and parentheses: the fields start after the last ')'.
            const char *end = std::strrchr(buffer, ')');
            char state = 0;
            int parent = 0;
            int group = 0;
            if (end && std::sscanf(end + 1, " %c %d %d", &state, &parent, &group) == 3)
                processes.push_back({pid_t(std::atoi(entry->d_name)), pid_t(parent), pid_t(group)});
        }
        ::closedir(proc);
    }
    std::unordered_map<pid_t, std::vector<const Process *>> children;
    for (const Process &process : processes)
        children[process.parent].push_back(&process);
    std::vector<Process> found;
    std::vector<pid_t> pending {root};
    while (!pending.empty()) {
        const pid_t next = pending.back();
        pending.pop_back();
        for (const Process *child : children[next]) {
            found.push_back(*child);
            pending.push_back(child->pid);
        }
    }
    return found;
}

class Supervisor {
public:
    explicit Supervisor(const Options &options)
        : m_options(options)
    {
    }

    int run()
    {
        sigset_t original;
        sigemptyset(&m_handled);
        for (int signalNumber : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, parentDeathSignal})
            sigaddset(&m_handled, signalNumber);
        ::sigprocmask(SIG_BLOCK, &m_handled, &original);
        // A caller that stopped reading the status must not end this program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
        if (::getppid() != m_options.parent)
            return usageFailure; // the parent died before the request took hold: start nothing
        if (::getpgrp() != ::getpid())
            ::setpgid(0, 0);
        m_group = ::getpgrp();

        if (!launch(original))
            return finishLaunchFailure();
        // A stop that came before the command existed did not reach it.
        sigset_t pending;
        ::sigpending(&pending);
        if (sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT))
            ::kill(m_child, SIGTERM);
        releaseStandardStreams();
        watch();
        return exitStatus();
    }

private:
    // Forks the command; false when it could not be started (m_execError says why).
    bool launch(const sigset_t &originalMask)
    {
        int execPipe[2];
        if (::pipe2(execPipe, O_CLOEXEC) != 0) {
            m_execError = errno;
            return false;
        }
        const pid_t supervisor = ::getpid();
        m_child = ::fork();
        if (m_child < 0) {
            m_execError = errno;
            ::close(execPipe[0]);
            ::close(execPipe[1]);
            return false;
        }
        if (m_child == 0) {
            ::close(execPipe[0]);
            // Should this program be killed, the command goes with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != supervisor)
                ::_exit(127);
            if (m_options.statusFd >= 0)
                ::close(m_options.statusFd);
            std::signal(SIGPIPE, SIG_DFL);
            ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
            ::execvp(m_options.command[0], m_options.command);
            const int error = errno;
            writeAll(execPipe[1], reinterpret_cast<const char *>(&error), sizeof error);
            ::_exit(error == ENOENT ? 127 : 126);
        }
        ::close(execPipe[1]);
        int error = 0;
        ssize_t got;
        do {
            got = ::read(execPipe[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        ::close(execPipe[0]);
        if (got == ssize_t(sizeof error)) {
            m_execError = error;
            return false;
        }
        return true;
    }

    int finishLaunchFailure()
    {
        const std::string message
            = std::string(self) + ": cannot run " + m_options.command[0] + ": " + std::strerror(m_execError) + "\n";
        writeAll(STDERR_FILENO, message.data(), message.size());
        report("e" + std::to_string(m_execError));
        if (m_child > 0) {
            while (::waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) { }
        }
        return m_execError == ENOENT ? 127 : 126;
    }

    // The command holds its streams; this program keeps none, so the end of the command's output
    // is seen when the command and its children close it, not when this program exits.
    static void releaseStandardStreams()
    {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0)
            return;
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(null, fd);
        ::close(null);
    }

    void report(const std::string &text)
    {
        if (m_options.statusFd < 0)
            return;
        const std::string line = text + "\n";
        writeAll(m_options.statusFd, line.data(), line.size());
        ::close(m_options.statusFd);
        m_options.statusFd = -1;
    }

    // Reaps every ended child; false once there is no child left at all.
    bool reap()
    {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                if (pid == m_child) {
                    m_childStatus = status;
                    m_childEnded = true;
                }
                continue;
            }
            if (pid < 0 && errno == EINTR)
                continue;
            return pid == 0; // 0: children remain; ECHILD: none
        }
    }

    // To every descendant, or only to those that left the group (a signal to the group does
    // not reach them).
    void signalDescendants(int signalNumber, bool outsideGroupOnly)
    {
        for (const Process &process : descendantsOf(::getpid())) {
            if (!outsideGroupOnly || process.group != m_group)
                ::kill(process.pid, signalNumber);
        }
    }

    // SIGTERM to the tree now, SIGKILL once the grace is over.
    void beginStop(bool signalGroup)
    {
        if (signalGroup && !m_groupSignalled) {
            m_groupSignalled = true;
            ::kill(-m_group, SIGTERM); // reaches this program too, which passes over its own signal
        }
        if (m_stopping)
            return;
        m_stopping = true;
        // The group has the signal already (from Kestrune or above); descendants that made
        // groups of their own have not.
        signalDescendants(SIGTERM, true);
        m_deadline = nowMs() + m_options.graceMs;
    }

    void handleSignal(const siginfo_t &info)
    {
        const int signalNumber = info.si_signo;
        if (signalNumber == SIGCHLD || signalNumber == SIGHUP)
            return; // reaped below; a hangup is not this program's business
        if (info.si_pid == ::getpid())
            return;
        if (signalNumber == parentDeathSignal && ::getppid() == m_options.parent) {
            // Only the thread that started this program ended; Kestrune lives on. From now on
            // its end is noticed by asking for the parent now and then.
            m_pollParent = true;
            return;
        }
        const bool parentGone = signalNumber == parentDeathSignal || ::getppid() != m_options.parent;
        beginStop(parentGone);
    }

    void watch()
    {
        bool reported = false;
        for (;;) {
            const bool hasChildren = reap();
            if (m_childEnded && !reported) {
                reported = true;
                report(std::to_string(m_childStatus));
                if (hasChildren && !m_options.keepBackground)
                    beginStop(true);
            }
            if (m_childEnded && !hasChildren)
                return;
            if (!hasChildren && !m_childEnded)
                return; // cannot happen: the command is a child until reaped
            timespec timeout {};
            timespec *bound = nullptr;
            if (m_stopping) {
                long left = m_deadline - nowMs();
                if (left <= 0) {
                    if (m_killed && nowMs() >= m_giveUpAt)
                        return; // what still lives cannot die; not waited for any longer
                    if (!m_killed) {
                        m_killed = true;
                        m_giveUpAt = nowMs() + std::max(m_options.graceMs, 1000L);
                    }
                    // SIGKILL cannot be passed over, so not to the group, which holds this
                    // program: to each descendant, again until they are gone (one may fork).
                    signalDescendants(SIGKILL, false);
                    left = killRepeatMs;
                }
                timeout.tv_sec = left / 1000;
                timeout.tv_nsec = (left % 1000) * 1000000;
                bound = &timeout;
            } else if (m_pollParent) {
                timeout.tv_nsec = parentPollMs * 1000000;
                bound = &timeout;
            }
            siginfo_t info {};
            if (::sigtimedwait(&m_handled, &info, bound) > 0)
                handleSignal(info);
            else if (m_pollParent && !m_stopping && ::getppid() != m_options.parent)
                beginStop(true);
        }
    }

    int exitStatus()
    {
        if (!m_childEnded)
            return 128 + SIGKILL; // gave up on a command that could not die
        if (WIFEXITED(m_childStatus))
            return WEXITSTATUS(m_childStatus);
        if (!WIFSIGNALED(m_childStatus))
            return 1;
        // Ends by the same signal, so the caller sees a crash as the command's own; without a
        // core file of this program.
        const int signalNumber = WTERMSIG(m_childStatus);
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(signalNumber, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signalNumber);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), signalNumber);
        return 128 + signalNumber;
    }

    Options m_options;
    sigset_t m_handled {};
    pid_t m_group = 0;
    pid_t m_child = -1;
    int m_execError = 0;
    bool m_childEnded = false;
    int m_childStatus = 0;
    bool m_stopping = false;
    bool m_pollParent = false;
    bool m_groupSignalled = false;
    bool m_killed = false;
    long m_deadline = 0;
    long m_giveUpAt = 0;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
            "usage: %s --parent PID [--grace-ms N] [--status-fd FD] [--keep-background] -- PROGRAM [ARG...]\n", self);
        return usageFailure;
    }
    return Supervisor(options).run();
}
