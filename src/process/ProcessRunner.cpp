#include "process/ProcessRunner.h"

#include "core/AsyncStream.h"
#include "core/Delay.h"
#include "process/BackgroundJobs.h"
#include "process/ProcessSupervisor.h"
#include "process/ProcessTree.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

qint64 countLineBreaks(QByteArrayView bytes)
{
    qint64 count = 0;
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while (at < end && (at = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at))))) {
        ++count;
        ++at;
    }
    return count;
}

} // namespace

void CapturedOutput::append(QByteArrayView chunk, qint64 cap)
{
    if (m_full) {
        discardedBytes += chunk.size();
        discardedLineBreaks += countLineBreaks(chunk);
        return;
    }
    const qint64 room = cap - data.size();
    if (chunk.size() <= room) {
        data.append(chunk);
        return;
    }
    m_full = true;
    data.append(chunk.first(room));
    const QByteArrayView rest = chunk.sliced(room);
    discardedBytes += rest.size();
    discardedLineBreaks += countLineBreaks(rest);
    // Keep whole lines, so a cut never splits a line or a UTF-8 sequence.
    const qsizetype lastBreak = data.lastIndexOf('\n');
    if (lastBreak >= 0) {
        discardedBytes += data.size() - lastBreak - 1;
        data.truncate(lastBreak + 1);
    }
}

QString ProcessRunner::shellPath()
{
    static const QString zsh = QStringLiteral("/bin/zsh");
    return QFileInfo(zsh).isExecutable() ? zsh : QStringLiteral("/bin/bash");
}

namespace {

// Finished: the started process ended; ChildEnded: the supervisor says the command ended,
// while it may wait on for the command's background jobs.
enum class Event { Started, FailedToStart, Finished, ChildEnded, TimedOut, Cancelled };

// Deleting a running QProcess blocks until it ends; a child that outlives its call (one in
// uninterruptible sleep) is left to delete itself when it finally ends.
struct ProcessDeleter {
    void operator()(QProcess *process) const
    {
        process->disconnect();
        if (process->state() == QProcess::NotRunning) {
            delete process;
            return;
        }
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
};

// A pipe from the child whose read end the runner watches on the event loop, never blocking.
class WatchedPipe {
public:
    WatchedPipe() = default;
    WatchedPipe(const WatchedPipe &) = delete;
    WatchedPipe &operator=(const WatchedPipe &) = delete;
    ~WatchedPipe()
    {
        m_notifier.reset();
        closeEnd(m_fds[0]);
        closeEnd(m_fds[1]);
    }

    // A socket pair in place of the pipe carries descriptors back (SCM_RIGHTS).
    bool open(bool socket = false)
    {
        if (socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0 : ::pipe2(m_fds, O_CLOEXEC) != 0)
            return false;
        // Only this end: the child's writes must block, not fail, when the pipe is full.
        ::fcntl(m_fds[0], F_SETFL, ::fcntl(m_fds[0], F_GETFL) | O_NONBLOCK);
        return true;
    }
    int writeEnd() const { return m_fds[1]; }
    // The child holds its own copy once it is forked.
    void closeWriteEnd() { closeEnd(m_fds[1]); }
    // The read end, no longer watched here, for someone else to read and close; -1 once closed.
    int takeReadEnd()
    {
        m_notifier.reset();
        return std::exchange(m_fds[0], -1);
    }

protected:
    bool readEndOpen() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    void watchReadEnd(std::function<void()> onReadable)
    {
        m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), std::move(onReadable));
    }
    void stopWatching()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
    }
    // Bytes read into `buffer`, or 0 when the pipe holds nothing now; at the end of the stream
    // (or an error) the read end is closed as well.
    size_t readSome(char *buffer, size_t size)
    {
        while (m_fds[0] >= 0) {
            const ssize_t got = ::read(m_fds[0], buffer, size);
            if (got > 0)
                return size_t(got);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || errno != EAGAIN) {
                // Possibly inside the notifier's own signal: let it go later.
                if (m_notifier) {
                    m_notifier->setEnabled(false);
                    m_notifier.release()->deleteLater();
                }
                closeEnd(m_fds[0]);
            }
            break;
        }
        return 0;
    }

private:
    static void closeEnd(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// One output stream of the child, on a pipe the runner reads itself: through one reused
// buffer (a chatty child costs no allocation per chunk), with bytes past the cap only counted.
class OutputPipe : public WatchedPipe {
public:
    bool open()
    {
        if (!WatchedPipe::open())
            return false;
        // A larger pipe lets a fast writer run on while the reader is busy elsewhere.
        ::fcntl(writeEnd(), F_SETPIPE_SZ, 1 << 20);
        m_capacity = qMax(::fcntl(writeEnd(), F_GETPIPE_SZ), 65536);
        return true;
    }

    void watch(CapturedOutput *output, std::function<void(QByteArrayView)> onChunk = {})
    {
        m_output = output;
        m_onChunk = std::move(onChunk);
        // A bounded read per wake-up keeps the event loop (and the time-out) responsive.
        watchReadEnd([this] { drain(); });
    }

    // Reads what the pipe holds now, at most one pipe's worth, without waiting for more: after
    // the child's end, a background job may still hold the pipe open.
    void drain()
    {
        static thread_local char buffer[256 * 1024];
        qint64 budget = m_capacity;
        while (readEndOpen() && budget > 0) {
            const size_t got = readSome(buffer, sizeof buffer);
            if (got == 0)
                return;
            m_output->append(QByteArrayView(buffer, qsizetype(got)), ProcessRunner::outputCap);
            if (m_onChunk)
                m_onChunk(QByteArrayView(buffer, qsizetype(got)));
            budget -= qint64(got);
            // A short read emptied the pipe; the notifier tells when there is more.
            if (got < sizeof buffer)
                return;
        }
    }

private:
    qint64 m_capacity = 65536;
    CapturedOutput *m_output = nullptr;
    std::function<void(QByteArrayView)> m_onChunk;
};

// The supervisor's one line about the command: its wait status in decimal when it ended,
// followed by " background" when something it started runs on, or "e" and the errno when it
// could not be started.
class SupervisorStatus : public WatchedPipe {
public:
    void watch(std::function<void()> onLine)
    {
        m_onLine = std::move(onLine);
        watchReadEnd([this] { read(); });
    }

    // Takes what the pipe holds now.
    void read()
    {
        char buffer[64];
        while (readEndOpen() && !m_line.contains('\n')) {
            const size_t got = readSome(buffer, sizeof buffer);
            if (got == 0)
                break;
            m_line.append(buffer, qsizetype(got));
        }
        if (!m_line.contains('\n') || m_parsed)
            return;
        m_parsed = true;
        stopWatching();
        const QByteArray text = m_line.left(m_line.indexOf('\n'));
        bool valid = false;
        if (text.startsWith('e')) {
            const int error = text.mid(1).toInt(&valid);
            if (valid)
                m_launchError = error;
        } else {
            const QList<QByteArray> fields = text.split(' ');
            const int status = fields.value(0).toInt(&valid);
            if (valid)
                m_waitStatus = status;
            m_background = fields.value(1) == "background";
        }
        if (m_onLine)
            m_onLine();
    }

    bool open() { return WatchedPipe::open(true); }

    // Hands the read ends of the command's output pipes to the supervisor, which discards what
    // the background jobs write from now on; closes them here once sent. False, and nothing
    // closed, when they could not be sent.
    bool handOver(std::vector<int> &fds)
    {
        std::erase(fds, -1);
        if (fds.empty() || !readEndOpen())
            return fds.empty();
        char byte = 'd';
        iovec io {&byte, 1};
        std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        if (::sendmsg(readEnd(), &message, MSG_NOSIGNAL) != 1)
            return false;
        for (int fd : fds)
            ::close(fd);
        fds.clear();
        return true;
    }

    bool hasLine() const { return m_parsed; }
    std::optional<int> waitStatus() const { return m_waitStatus; }
    bool background() const { return m_background; }
    std::optional<int> launchError() const { return m_launchError; }

private:
    QByteArray m_line;
    bool m_parsed = false;
    std::optional<int> m_waitStatus;
    std::optional<int> m_launchError;
    bool m_background = false;
    std::function<void()> m_onLine;
};

struct Running {
    QPointer<QProcess> process;
    std::chrono::milliseconds grace;
};

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The runs under way on the main thread, for a quit to stop.
std::vector<Running> &running()
{
    static auto *list = new std::vector<Running>;
    return *list;
}

std::vector<std::unique_ptr<ProcessTree::TreeStop>> &stoppingAtQuit()
{
    static auto *list = new std::vector<std::unique_ptr<ProcessTree::TreeStop>>;
    return *list;
}

// Listed while the run awaits its child; a background job's tree is BackgroundJobs' to stop.
class RunningEntry {
public:
    RunningEntry(QProcess *process, std::chrono::milliseconds grace)
        : m_process(process)
    {
        if (onMainThread())
            running().push_back({process, grace});
    }
    ~RunningEntry()
    {
        if (onMainThread())
            std::erase_if(running(), [this](const Running &r) { return !r.process || r.process == m_process; });
    }

private:
    QProcess *m_process;
};

int timerInterval(std::chrono::milliseconds duration)
{
    const qint64 scaled = Delay::scaled(duration).count();
    return int(std::clamp<qint64>(scaled, 0, INT_MAX));
}

} // namespace

QCoro::Task<ProcessOutcome> ProcessRunner::run(ProcessSpec job, CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        ProcessOutcome outcome;
        outcome.cancelled = true;
        co_return outcome;
    }

    // Events reach the coroutine through the event loop, never from inside a QProcess or
    // QTimer signal, so the coroutine may delete both as soon as it resumes.
    QObject context;
    AsyncStream<Event> events;
    auto post = [&context, events](Event event) {
        QMetaObject::invokeMethod(
            &context, [events, event] { events.push(event); }, Qt::QueuedConnection);
    };
    auto outcome = std::make_shared<ProcessOutcome>();
    std::unique_ptr<QProcess, ProcessDeleter> process(new QProcess);
    QProcess *child = process.get();

    OutputPipe standardOutput;
    OutputPipe standardError;
    const bool separateError = job.captureStandardError && !job.mergeStandardError;
    if (!standardOutput.open() || (separateError && !standardError.open()))
        throw ProcessLaunchError(QStringLiteral("Failed to launch ") + job.program
            + QStringLiteral(": cannot create a pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));

    child->setProgram(job.program);
    child->setArguments(job.arguments);
    if (!job.workingDirectory.isEmpty())
        child->setWorkingDirectory(job.workingDirectory);
    if (job.environment)
        child->setProcessEnvironment(*job.environment);
    if (!job.standardInput)
        child->setStandardInputFile(QProcess::nullDevice());
    // QProcess opens the null device for both; the child then puts the runner's pipes there.
    child->setStandardOutputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    const int outFd = standardOutput.writeEnd();
    const int errFd = job.mergeStandardError ? outFd : standardError.writeEnd();
    // The supervisor tells the command's end on a pipe of its own, since the process started
    // here may wait on for the command's background jobs.
    SupervisorStatus supervisorStatus;
    int statusFd = -1;
    if (job.supervised && !ProcessSupervisor::program().isEmpty() && supervisorStatus.open()) {
        statusFd = supervisorStatus.writeEnd();
        ProcessSupervisor::wrap(*child, {Delay::scaled(job.killGrace), true, statusFd});
        supervisorStatus.watch([post] { post(Event::ChildEnded); });
    }
    child->setChildProcessModifier([outFd, errFd, statusFd] {
        ProcessTree::prepareChild();
        ::dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0)
            ::dup2(errFd, STDERR_FILENO);
        if (statusFd >= 0)
            ::fcntl(statusFd, F_SETFD, 0); // kept open across the exec, for the supervisor
    });
    standardOutput.watch(&outcome->standardOutput, job.onOutput);
    if (separateError)
        standardError.watch(&outcome->standardError);

    QObject::connect(child, &QProcess::started, child, [post] { post(Event::Started); });
    QObject::connect(child, &QProcess::errorOccurred, child, [post](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            post(Event::FailedToStart);
    });
    QObject::connect(child, &QProcess::finished, child, [post] { post(Event::Finished); });

    child->start();
    const RunningEntry listed(child, Delay::scaled(job.killGrace));
    standardOutput.closeWriteEnd();
    standardError.closeWriteEnd();
    supervisorStatus.closeWriteEnd();
    // The supervisor's word on a quick command may come before the start is reported.
    std::optional<Event> startEvent = co_await events.next();
    while (startEvent == Event::ChildEnded)
        startEvent = co_await events.next();
    if (startEvent != Event::Started)
        throw ProcessLaunchError(QStringLiteral("Failed to launch ") + job.program
            + (job.workingDirectory.isEmpty() ? QString() : QStringLiteral(" in ") + job.workingDirectory)
            + QStringLiteral(": ") + child->errorString());
    outcome->processId = child->processId();
    if (job.standardInput) {
        child->write(*job.standardInput);
        child->closeWriteChannel();
    }

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &context, [post] { post(Event::TimedOut); });
    timer.start(timerInterval(job.timeout));
    CancellationRegistration registration(cancel, [post] { post(Event::Cancelled); });

    std::optional<Event> first = Event::ChildEnded;
    if (!supervisorStatus.hasLine())
        first = co_await events.next();
    timer.stop();
    if (first != Event::Finished && first != Event::ChildEnded) {
        outcome->timedOut = first == Event::TimedOut;
        outcome->cancelled = first == Event::Cancelled;
        // The supervisor ends the whole tree, also what left the group, and exits.
        co_await ProcessTree::stop(*child, Delay::scaled(job.killGrace));
    }

    // What the child wrote before its end is in the pipes now.
    standardOutput.drain();
    if (separateError)
        standardError.drain();
    supervisorStatus.read();
    if (statusFd >= 0 && first == Event::Finished && !supervisorStatus.hasLine()) {
        // The supervisor ended without a word on the command: killed, by the command's own
        // tree maybe. What it left came to OrphanReaper, which ends it, and the call waits; where
        // the reaper is not installed, to the tree's cgroup or beyond this process's reach.
        co_await ProcessTree::stop(*child, Delay::scaled(job.killGrace), outcome->processId);
    }
    if (const std::optional<int> error = supervisorStatus.launchError())
        throw ProcessLaunchError(QStringLiteral("Failed to launch ") + job.program + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(*error)));
    if (const std::optional<int> status = supervisorStatus.waitStatus()) {
        outcome->supervised = true;
        outcome->crashed = WIFSIGNALED(*status);
        outcome->exitCode = outcome->crashed ? WTERMSIG(*status) : WEXITSTATUS(*status);
    } else if (child->state() == QProcess::NotRunning) {
        outcome->crashed = child->exitStatus() == QProcess::CrashExit;
        outcome->exitCode = child->exitCode();
    }
    if (supervisorStatus.background() && child->state() != QProcess::NotRunning && !outcome->timedOut
        && !outcome->cancelled && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        outcome->backgroundRunning = true;
        // Discarded by the supervisor where it can take them, so they cost this process nothing.
        std::vector<int> outputs {standardOutput.takeReadEnd(), standardError.takeReadEnd()};
        supervisorStatus.handOver(outputs);
        BackgroundJobs::adopt(process.release(), std::move(outputs), Delay::scaled(job.killGrace));
    }
    co_return std::move(*outcome);
}

void ProcessRunner::stopAll()
{
    if (!onMainThread())
        return;
    for (const Running &run : std::exchange(running(), {})) {
        if (run.process && run.process->state() != QProcess::NotRunning)
            stoppingAtQuit().push_back(std::make_unique<ProcessTree::TreeStop>(run.process, run.grace));
    }
}

void ProcessRunner::finishNow()
{
    stopAll();
    auto &stops = stoppingAtQuit();
    // One short wait per tree and round: their clocks run together, so the bound is the longest.
    while (!stops.empty())
        std::erase_if(stops, [](const std::unique_ptr<ProcessTree::TreeStop> &stop) { return stop->poll(5); });
}

} // namespace kestrune
