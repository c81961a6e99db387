// kestrune-supervise: runs one command so that nothing it starts outlives Kestrune, however
// Kestrune ends, and ends the command's whole tree when asked to.
//
//   kestrune-supervise --parent PID [--grace-ms N] [--status-fd FD] [--keep-background]
//                      [--mark TOKEN] [--cgroup FOLDER] -- PROGRAM [ARG...]
//
// The parent-death signal the kernel offers reaches a direct child only; a server started
// through `npx` or `bash -c` is a grandchild and would live on. This program sits between
// Kestrune and the command: a child subreaper (orphans of the command become its children,
// not init's) with a parent-death signal of its own. Kestrune starts it as the leader of a
// process group of its own; the command runs in another new group, with the standard streams
// it was given, so that a signal the command's tree sends to its own group (`kill 0`) never
// reaches this program.
//
// - It owns every stop of the tree. Kestrune asks for one with SIGTERM to this program alone,
//   sent with sigqueue() carrying the grace in milliseconds (a plain SIGTERM, from anyone else,
//   uses --grace-ms). This program then sends SIGTERM to the command's group and to every
//   descendant that left it (a daemon's setsid, a double fork), SIGKILL to every descendant
//   still there after the grace, reaps them all and exits. Kestrune waits for that exit and
//   kills this program itself only past a later deadline of its own.
// - With --mark, the command's environment carries KESTRUNE_TREE=TOKEN.<this program's pid>,
//   and so does everything it starts. Should this program be stopped or killed (by the tree
//   itself, say), its orphans go to Kestrune, a child subreaper too, which ends those that
//   carry the mark of one of its trees.
// - With --cgroup, it moves itself into that cgroup (v2) before it starts the command, so the
//   whole tree, this program included, is held by the kernel and Kestrune can end it in one
//   act whatever it does; where the move fails, the rest holds the tree alone.
// - When Kestrune dies (PID given with --parent), it ends the whole tree the same way. Not
//   SIGKILL at once: the browser daemon closes its browser and a server its files in the
//   grace.
// - When the command ends, by default what it left behind is ended the same way (a server that
//   died takes its children with it). With --keep-background its background jobs may run on, as
//   a shell's would; its status is then written to the status file descriptor at once, so the
//   caller sees the command's end although this program waits on for the jobs. When that
//   descriptor is a socket, the caller may send the read ends of the command's output pipes
//   over it, and what the jobs write is then discarded here (OutputDiscard).
// - Every catchable signal is blocked and taken here with sigtimedwait(): nothing but a stop
//   asked for with SIGTERM or SIGINT, or the parent's death, ends this program. The command
//   starts with default dispositions and an empty signal mask.
// - It exits with the command's exit status, or dies by the signal that ended the command, so
//   the caller sees the command's own end.
//
// Plain POSIX and Linux calls and no C++ library, linked statically: it runs before every
// shell command and hook, and loading a C++ runtime would double the cost of a short one.

#include "platform/ProcStat.h"
#include "process/supervise/OutputDiscard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const self = "kestrune-supervise";
constexpr int usageFailure = 125;
// Sent by the kernel when the parent's forking thread ends.
constexpr int parentDeathSignal = SIGUSR1;
// Between the kill and giving up on a process that cannot die (stuck in the kernel).
constexpr long killRepeatMs = 20;
// How often the parent is looked for once the parent-death signal can no longer tell.
constexpr long parentPollMs = 500;
// The variable that marks every process of the tree, for Kestrune.
const char *const treeVariable = "KESTRUNE_TREE";

struct Options {
    pid_t parent = 0;
    long graceMs = 2000;
    int statusFd = -1;
    bool keepBackground = false;
    const char *mark = nullptr;
    const char *cgroup = nullptr;
    char **command = nullptr;
};

bool parseNumber(const char *text, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

// Letters and digits only: the mark is read back from other processes' environments.
bool validMark(const char *text)
{
    size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        const char c = text[length];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return length > 0 && length <= 64;
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const char *flag = argv[i];
        if (std::strcmp(flag, "--") == 0) {
            if (i + 1 >= argc)
                return false;
            options.command = argv + i + 1;
            return options.parent > 0;
        }
        if (std::strcmp(flag, "--keep-background") == 0) {
            options.keepBackground = true;
            continue;
        }
        if (std::strcmp(flag, "--mark") == 0) {
            if (i + 1 >= argc || !validMark(argv[i + 1]))
                return false;
            options.mark = argv[++i];
            continue;
        }
        if (std::strcmp(flag, "--cgroup") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] != '/')
                return false;
            options.cgroup = argv[++i];
            continue;
        }
        long value = 0;
        if (i + 1 >= argc || !parseNumber(argv[i + 1], value))
            return false;
        ++i;
        if (std::strcmp(flag, "--parent") == 0)
            options.parent = pid_t(value);
        else if (std::strcmp(flag, "--grace-ms") == 0)
            options.graceMs = value;
        else if (std::strcmp(flag, "--status-fd") == 0)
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

// Parent and group of `pid` from /proc/<pid>/stat; false when it is gone.
bool readStat(const char *pid, Process &process)
{
    kestrune::ProcStat stat;
    if (!kestrune::readProcStat(pid, stat))
        return false;
    process = {pid_t(std::atoi(pid)), stat.parent, stat.group};
    return true;
}

// The processes below `root`, from /proc, into `found` (grown with realloc); their count.
// Processes that fork meanwhile may be missed: the callers that must catch everything repeat
// the walk.
size_t descendantsOf(pid_t root, Process *&found, size_t &capacity)
{
    size_t count = 0;
    pid_t highest = root;
    if (DIR *proc = ::opendir("/proc")) {
        while (dirent *entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            Process process {};
            if (!readStat(entry->d_name, process))
                continue;
            if (count == capacity) {
                const size_t grown = capacity ? capacity * 2 : 1024;
                auto *larger = static_cast<Process *>(std::realloc(found, grown * sizeof(Process)));
                if (!larger)
                    break;
                found = larger;
                capacity = grown;
            }
            found[count++] = process;
            if (process.pid > highest)
                highest = process.pid;
            if (process.parent > highest)
                highest = process.parent;
        }
        ::closedir(proc);
    }
    // Marked by pid, a pass per level of the tree at most (usually one: children have higher
    // numbers than their parents until the numbers wrap).
    auto *inTree = static_cast<unsigned char *>(std::calloc(size_t(highest) + 1, 1));
    if (!inTree)
        return 0;
    inTree[root] = 1;
    bool grew = true;
    while (grew) {
        grew = false;
        for (size_t i = 0; i < count; ++i) {
            if (!inTree[found[i].pid] && found[i].parent > 0 && inTree[found[i].parent]) {
                inTree[found[i].pid] = 1;
                grew = true;
            }
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (found[i].pid != root && inTree[found[i].pid])
            found[kept++] = found[i];
    }
    std::free(inTree);
    return kept;
}

class Supervisor {
public:
    explicit Supervisor(const Options &options)
        : m_options(options)
    {
    }

    ~Supervisor() { std::free(m_processes); }

    int run()
    {
        // Every signal comes through sigtimedwait(); none can end this program by its default
        // action. Those the kernel raises for a fault still do, blocked or not.
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        m_handled = all;
        // Dispositions ignored by whoever started this program would be ignored by the command
        // too, and an ignored SIGCHLD would reap children before this program sees them.
        struct sigaction defaultAction { };
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
            ::sigaction(signalNumber, &defaultAction, nullptr);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
        if (::getppid() != m_options.parent)
            return usageFailure; // the parent died before the request took hold: start nothing
        if (::getpgrp() != ::getpid())
            ::setpgid(0, 0);
        if (m_options.cgroup)
            enterCgroup(m_options.cgroup);

        if (!launch())
            return finishLaunchFailure();
        // A stop asked for before the command existed is still pending: watch() takes it.
        releaseStandardStreams();
        watch();
        return exitStatus();
    }

private:
    // "0" moves the writer; everything it forks from now on is born there.
    static void enterCgroup(const char *folder)
    {
        char path[4096];
        if (std::snprintf(path, sizeof path, "%s/cgroup.procs", folder) >= int(sizeof path))
            return;
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        writeAll(fd, "0", 1);
        ::close(fd);
    }

    // Forks the command; false when it could not be started (m_execError says why).
    bool launch()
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
            ::setpgid(0, 0); // a group apart from this program's
            if (m_options.statusFd >= 0)
                ::close(m_options.statusFd);
            if (m_options.mark) {
                char mark[96];
                std::snprintf(mark, sizeof mark, "%s.%d", m_options.mark, int(supervisor));
                ::setenv(treeVariable, mark, 1);
            }
            // Dispositions are the defaults already; the mask becomes empty, whatever this
            // program's parent had blocked.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execvp(m_options.command[0], m_options.command);
            const int error = errno;
            writeAll(execPipe[1], reinterpret_cast<const char *>(&error), sizeof error);
            ::_exit(error == ENOENT ? 127 : 126);
        }
        ::close(execPipe[1]);
        // Also here, so that the group exists before any stop signals it, exec or not.
        ::setpgid(m_child, m_child);
        m_group = m_child;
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
        char message[512];
        const int size = std::snprintf(
            message, sizeof message, "%s: cannot run %s: %s\n", self, m_options.command[0], std::strerror(m_execError));
        if (size > 0)
            writeAll(STDERR_FILENO, message, size_t(size) < sizeof message ? size_t(size) : sizeof message - 1);
        char line[32];
        std::snprintf(line, sizeof line, "e%d", m_execError);
        report(line);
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
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            ::dup2(null, fd);
        ::close(null);
    }

    void report(const char *text)
    {
        if (m_options.statusFd < 0)
            return;
        char line[64];
        const int size = std::snprintf(line, sizeof line, "%s\n", text);
        if (size > 0)
            writeAll(m_options.statusFd, line, size_t(size));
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

    // To the whole tree: the command's group in one call, and every descendant outside it (a
    // daemon's setsid, a double fork) by its pid.
    //
    // The group's id is the command's pid, which may go to a stranger once the command is
    // reaped and the group is empty: the group is signalled only while the command is unreaped
    // or a descendant of this program still belongs to it (it then holds the id).
    void signalTree(int signalNumber)
    {
        const size_t count = descendantsOf(::getpid(), m_processes, m_capacity);
        bool groupHeld = !m_childEnded;
        for (size_t i = 0; i < count && !groupHeld; ++i)
            groupHeld = m_processes[i].group == m_group;
        if (groupHeld)
            ::kill(-m_group, signalNumber);
        for (size_t i = 0; i < count; ++i) {
            if (!groupHeld || m_processes[i].group != m_group)
                ::kill(m_processes[i].pid, signalNumber);
        }
    }

    // SIGTERM to the whole tree now, SIGKILL once `graceMs` is over. A later request may
    // shorten the grace, never lengthen it.
    void beginStop(long graceMs)
    {
        const long deadline = nowMs() + graceMs;
        if (m_stopping) {
            if (!m_killed && deadline < m_deadline)
                m_deadline = deadline;
            return;
        }
        m_stopping = true;
        m_deadline = deadline;
        signalTree(SIGTERM);
    }

    void handleSignal(const siginfo_t &info)
    {
        const int signalNumber = info.si_signo;
        const pid_t sender = info.si_pid;
        const bool fromUser = info.si_code == SI_USER || info.si_code == SI_QUEUE;
        if (signalNumber == parentDeathSignal) {
            // The kernel sends it as the parent's thread ends, in the parent's name (or none
            // where the parent is out of sight); from anyone else it means nothing.
            if (sender != m_options.parent && sender != 0)
                return;
            if (::getppid() == m_options.parent) {
                // Only the thread that started this program ended; Kestrune lives on. From now
                // on its end is noticed by asking for the parent now and then.
                m_pollParent = true;
                return;
            }
            beginStop(m_options.graceMs);
            return;
        }
        if (signalNumber != SIGTERM && signalNumber != SIGINT)
            return; // SIGCHLD is reaped in watch(); everything else is no business of this program
        if (!fromUser || sender == ::getpid())
            return;
        // The command's tree signals its own group without reaching this program, so whoever
        // sent this aimed at this program or its group: the user, the session ending, Kestrune
        // or the tree asking to be ended. Who it was is not looked up (the sender may be gone).
        long graceMs = m_options.graceMs;
        if (sender == m_options.parent && info.si_code == SI_QUEUE && info.si_value.sival_int >= 0)
            graceMs = info.si_value.sival_int;
        beginStop(graceMs);
    }

    void watch()
    {
        bool reported = false;
        for (;;) {
            const bool hasChildren = reap();
            if (m_childEnded && !reported) {
                reported = true;
                // " background": something the command started runs on, and this program
                // waits for it.
                const bool background = hasChildren && m_options.keepBackground && !m_stopping;
                // What the jobs write from now on is discarded here, not read by Kestrune.
                if (background && m_options.statusFd >= 0)
                    kestrune::supervise::startOutputDiscard(m_options.statusFd);
                char status[32];
                std::snprintf(status, sizeof status, "%d%s", m_childStatus, background ? " background" : "");
                report(status);
                if (hasChildren && !m_options.keepBackground)
                    beginStop(m_options.graceMs);
            }
            if (!hasChildren)
                return; // the command has been reaped, and nothing else is left
            timespec timeout {};
            timespec *bound = nullptr;
            if (m_stopping) {
                long left = m_deadline - nowMs();
                if (left <= 0) {
                    if (m_killed && nowMs() >= m_giveUpAt)
                        return; // what still lives cannot die; not waited for any longer
                    if (!m_killed) {
                        m_killed = true;
                        m_giveUpAt = nowMs() + (m_options.graceMs > 1000 ? m_options.graceMs : 1000);
                    }
                    // Again until they are gone: one may fork meanwhile.
                    signalTree(SIGKILL);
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
                beginStop(m_options.graceMs);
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
        ::kill(::getpid(), signalNumber); // pending, blocked
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signalNumber);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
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
    bool m_killed = false;
    long m_deadline = 0;
    long m_giveUpAt = 0;
    Process *m_processes = nullptr;
    size_t m_capacity = 0;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
            "usage: %s --parent PID [--grace-ms N] [--status-fd FD] [--keep-background] [--mark TOKEN] "
            "[--cgroup FOLDER] -- PROGRAM [ARG...]\n",
            self);
        return usageFailure;
    }
    Supervisor supervisor(options);
    return supervisor.run();
}
