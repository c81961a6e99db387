#pragma once

#include "core/CancellationToken.h"
#include "core/KestruneError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace kestrune {

// A child that could not be started (missing program, missing working folder).
class ProcessLaunchError : public KestruneError {
public:
    using KestruneError::KestruneError;
};

// What to run. Unset fields inherit the application's own working folder and environment.
struct ProcessSpec {
    QString program; // absolute path
    QStringList arguments;
    QString workingDirectory;
    std::optional<QProcessEnvironment> environment;
    std::chrono::milliseconds timeout {30000};
    // Written to the child's standard input, which is then closed; without it the child
    // reads the null device, so nothing ever waits for input that cannot come.
    std::optional<QByteArray> standardInput;
    // Without it standard error goes to the null device.
    bool captureStandardError = true;
    // Standard error joins standard output on one pipe, in the order the child wrote them;
    // the outcome's standardError then stays empty.
    bool mergeStandardError = false;
    // Called on the awaiting thread with each piece of standard output as it is read, while
    // the child runs (a live progress display); the outcome still holds the capped copy.
    std::function<void(QByteArrayView chunk)> onOutput;
    // Between the terminate request and the kill when the time-out or a cancel ends the call.
    std::chrono::milliseconds killGrace {1000};
    // Run under the supervisor (ProcessSupervisor), so that whatever the child starts ends
    // when the application ends. A single program that starts nothing may do without it.
    bool supervised = true;
};

// One output stream, read while the child runs and kept up to ProcessRunner::outputCap bytes.
struct CapturedOutput {
    QByteArray data; // ends at a line break when anything was discarded (if it holds one)
    qint64 discardedBytes = 0;
    qint64 discardedLineBreaks = 0; // '\n' bytes among the discarded ones

    void append(QByteArrayView chunk, qint64 cap);
    bool isCapped() const { return discardedBytes > 0; }

private:
    bool m_full = false;
};

struct ProcessOutcome {
    CapturedOutput standardOutput;
    CapturedOutput standardError;
    bool timedOut = false;
    bool cancelled = false;
    bool crashed = false; // ended by a signal
    int exitCode = 0; // the exit status, or the signal number when crashed
    qint64 processId = 0; // the supervisor's, or the child's when it ran unsupervised; its group's id
    // The supervisor reported the child's end: the run really went through it.
    bool supervised = false;
    // Something the child started runs on after its end, kept until it ends or the application
    // quits (BackgroundJobs).
    bool backgroundRunning = false;
};

// Runs one child to its end under a time-out. The child gets a process group of its own;
// both pipes are drained while it runs (so it never blocks on a full pipe) and capped. When
// the time-out fires or `cancel` is cancelled, the supervisor is asked to end the child's
// whole tree (SIGTERM, SIGKILL after `killGrace`); the call returns once it has, and also,
// should the supervisor have been killed, once what it left has ended. Ending normally leaves
// any background job the child started running, its output read and discarded, until it ends
// or the application quits (BackgroundJobs). Must be awaited on the main thread, or another
// thread with an event loop (where background jobs then end with their first write).
class ProcessRunner {
public:
    static constexpr qint64 outputCap = 8 * 1024 * 1024;

    // Throws ProcessLaunchError when the child cannot be started.
    static QCoro::Task<ProcessOutcome> run(ProcessSpec job, CancellationToken cancel = {});

    // The shell that the shell tool and the user's hooks run commands in: "/bin/zsh" when it is
    // installed, otherwise "/bin/bash".
    static QString shellPath();

    // At quit, every run still going (a foreground shell command, a hook, a search), whoever
    // awaits it: stopAll() asks each tree to end with its own kill grace and returns at once;
    // finishNow() waits without the event loop until each has ended, continuing a supervisor
    // its tree keeps stopping, bounded by the longest grace plus ProcessTree::lastResortDelay
    // and ProcessTree::killedWait. Main thread; runs awaited on other threads are left to their
    // cgroups and their supervisors' parent-death signal.
    static void stopAll();
    static void finishNow();
};

} // namespace kestrune
