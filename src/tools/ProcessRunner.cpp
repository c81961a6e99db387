/*
 * Runs one child process from a coroutine and collects its exit state and a bounded share of its
 * output. Signals of the process, the timer and the cancellation token all become Event values in
 * one stream. run() waits on that stream first for the launch, then for whichever comes first of
 * the end, the time-out or a cancellation; the last two have the whole process group stopped
 * before the result is read. Output is read as it arrives, even past the cap, so a full pipe does
 * not hold the child up.
 */
#include "tools/ProcessRunner.h"

#include "core/AsyncStream.h"
#include "core/Delay.h"
#include "tools/ProcessGroup.h"

#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <csignal>
#include <memory>
#include <mutex>

namespace kestrune {

// Keeps at most the first 'cap' bytes; once a chunk overflows, everything later is only counted.
// With cap 10, data "abc\nde" and chunk "fghijk\n", 4 bytes fit and 3 are discarded, then the cut
// back to the last line feed drops "defghi", 6 more: "abc\n" stays and discardedBytes is 9.
void CapturedOutput::append(const QByteArray &chunk, qint64 cap)
{
    if (m_full) {
        discardedBytes += chunk.size();
        discardedLineBreaks += chunk.count('\n');
        return;
    }
    const qint64 room = cap - data.size();
    if (chunk.size() <= room) {
        data.append(chunk);
        return;
    }
    m_full = true;
    data.append(chunk.constData(), room);
    const QByteArrayView rest = QByteArrayView(chunk).sliced(room);
    discardedBytes += rest.size();
    discardedLineBreaks += rest.count('\n');
    // Keep whole lines, so a cut never splits a line or a UTF-8 sequence.
    const qsizetype lastBreak = data.lastIndexOf('\n');
    // The dropped tail lies after the last line feed, so discardedLineBreaks needs no change.
    // Without a line feed the data stays cut at the cap, wherever that falls.
    if (lastBreak >= 0) {
        discardedBytes += data.size() - lastBreak - 1;
        data.truncate(lastBreak + 1);
    }
}

void ProcessRunner::ignoreSigpipe()
{
    // Writing to a child that has closed its input then fails with an error instead of ending this
    // process.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

namespace {

enum class Event { Started, FailedToStart, Finished, TimedOut, Cancelled, GaveUp };

// Deleting a running QProcess blocks until it ends; a child that outlives its call (one in
// uninterruptible sleep) is left to delete itself when it finally ends.
struct ProcessDeleter {
    void operator()(QProcess *process) const
    {
        // Comes first, so that no handler of the finished call can run during the deletion or
        // later.
        process->disconnect();
        if (process->state() == QProcess::NotRunning) {
            delete process;
            return;
        }
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
};

int timerInterval(std::chrono::milliseconds duration)
{
    // QTimer takes an int: durations beyond INT_MAX milliseconds, about 24.8 days, are cut to
    // that, and negative ones become 0.
    const qint64 scaled = Delay::scaled(duration).count();
    return int(std::clamp<qint64>(scaled, 0, INT_MAX));
}

} // namespace

QCoro::Task<ProcessOutcome> ProcessRunner::run(ProcessSpec spec, CancellationToken cancel)
{
    ignoreSigpipe();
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

    child->setProgram(spec.program);
    child->setArguments(spec.arguments);
    if (!spec.workingDirectory.isEmpty())
        child->setWorkingDirectory(spec.workingDirectory);
    if (spec.environment)
        child->setProcessEnvironment(*spec.environment);
    if (!spec.standardInput)
        child->setStandardInputFile(QProcess::nullDevice());
    if (!spec.captureStandardError)
        child->setStandardErrorFile(QProcess::nullDevice());
    ProcessGroup::startInOwnGroup(*child);

    QObject::connect(child, &QProcess::readyReadStandardOutput, child,
        [child, outcome] { outcome->standardOutput.append(child->readAllStandardOutput(), outputCap); });
    QObject::connect(child, &QProcess::readyReadStandardError, child,
        [child, outcome] { outcome->standardError.append(child->readAllStandardError(), outputCap); });
    QObject::connect(child, &QProcess::started, child, [post] { post(Event::Started); });
    QObject::connect(child, &QProcess::errorOccurred, child, [post](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            post(Event::FailedToStart);
    });
    QObject::connect(child, &QProcess::finished, child, [post] { post(Event::Finished); });

    child->start();
    if (co_await events.next() != Event::Started)
        throw ProcessLaunchError(QStringLiteral("Failed to launch ") + spec.program
            + (spec.workingDirectory.isEmpty() ? QString() : QStringLiteral(" in ") + spec.workingDirectory)
            + QStringLiteral(": ") + child->errorString());
    outcome->processId = child->processId();
    if (spec.standardInput) {
        child->write(*spec.standardInput);
        // The channel closes after the queued bytes are written; without this a child that reads
        // to the end of its input would wait until the time-out.
        child->closeWriteChannel();
    }

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &context, [post] { post(Event::TimedOut); });
    timer.start(timerInterval(spec.timeout));
    CancellationRegistration registration(cancel, [post] { post(Event::Cancelled); });

    const auto first = co_await events.next();
    timer.stop();
    if (first != Event::Finished) {
        outcome->timedOut = first == Event::TimedOut;
        outcome->cancelled = first == Event::Cancelled;
        co_await ProcessGroup::terminate(outcome->processId, spec.killGrace);
        if (child->state() != QProcess::NotRunning) {
            // The kill is sent (to the child alone too, should its group be unreachable); wait
            // a little for the end to be reported, never forever.
            child->kill();
            QObject::connect(&timer, &QTimer::timeout, &context, [post] { post(Event::GaveUp); });
            timer.start(timerInterval(spec.killGrace));
            // The timer's first connection is still in place, so its second run posts TimedOut
            // before GaveUp; that one and a late Cancelled are passed over here.
            while (child->state() != QProcess::NotRunning) {
                const auto next = co_await events.next();
                if (next == Event::Finished || next == Event::GaveUp)
                    break;
            }
        }
    }

    // Picks up bytes that no readyRead signal has delivered. A child still running has no exit
    // status yet, so crashed and exitCode keep their initial values.
    if (child->state() == QProcess::NotRunning) {
        outcome->standardOutput.append(child->readAllStandardOutput(), outputCap);
        outcome->standardError.append(child->readAllStandardError(), outputCap);
        outcome->crashed = child->exitStatus() == QProcess::CrashExit;
        outcome->exitCode = child->exitCode();
    }
    co_return std::move(*outcome);
}

} // namespace kestrune
