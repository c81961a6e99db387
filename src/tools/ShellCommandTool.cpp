/*
 * Runs a command line through a shell and words the result as one text. execute() reads the
 * parameters, fills a ProcessSpec, awaits ProcessRunner::run() and hands the outcome to
 * formatOutput() on the thread pool. A cancelled run becomes an error, whereas a time-out or a
 * non-zero exit code is an ordinary result with a note after the output, so what the command
 * printed still reaches the caller.
 */
#include "tools/ShellCommandTool.h"

#include "core/Graphemes.h"
#include "core/ThreadPoolTask.h"
#include "process/ProcessRunner.h"

#include <QDir>
#include <QProcessEnvironment>
#include <limits>

namespace kestrune {

namespace {

// Seconds to milliseconds without overflow; the executor's own bound applies on top anyway.
std::chrono::milliseconds timeoutFromSeconds(qint64 seconds)
{
    // Dividing first keeps the later product in range: 30 becomes 30000 ms, -5 becomes 0, and
    // anything above 9223372036854775 is cut to that before the multiplication.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    return std::chrono::milliseconds(qBound<qint64>(0, seconds, limit) * 1000);
}

QString describeDiscarded(const char *stream, const CapturedOutput &output)
{
    return QStringLiteral("\n... (%1 more bytes of %2 were discarded)")
        .arg(output.discardedBytes)
        .arg(QLatin1String(stream));
}

} // namespace

QString ShellCommandTool::formatOutput(const ProcessOutcome &outcome, qint64 timeoutSeconds)
{
    const QString standardOutput = ToolConventions::decodeOutput(outcome.standardOutput.data);
    const QString standardError = ToolConventions::decodeOutput(outcome.standardError.data);

    QString output = standardOutput;
    if (!standardError.isEmpty()) {
        // With "a" on standard output and "b" on standard error the text is "a", a line "STDERR:",
        // then "b"; standard error alone starts directly with the label.
        if (!output.isEmpty())
            output += u'\n';
        output += QStringLiteral("STDERR:\n") + standardError;
    }
    if (output.isEmpty())
        output = QStringLiteral("(no output)");

    // Counted before the notes below are added, so they are never cut and the result may exceed
    // the cap by their length. Standard error comes last and is lost first: 60000 characters of
    // standard output leave none of it.
    const qsizetype characters = Graphemes::count(output);
    if (characters > outputCharacterCap)
        output = Graphemes::prefix(output, outputCharacterCap)
            + QStringLiteral("\n... (truncated, %1 total characters)").arg(characters);
    // Beyond the read cap the bytes were never kept; say so rather than pretend they were not there.
    if (outcome.standardOutput.isCapped())
        output += describeDiscarded("standard output", outcome.standardOutput);
    if (outcome.standardError.isCapped())
        output += describeDiscarded("standard error", outcome.standardError);

    // The time-out is tested first, since stopping a command can also mark it as crashed. For a
    // crash exitCode holds the signal number on Unix, so SIGKILL (9) gives 137.
    if (outcome.timedOut) {
        output += QStringLiteral("\nCommand timed out after %1 seconds and was terminated. Consider increasing the "
                                 "timeout or breaking the command into smaller steps.")
                      .arg(timeoutSeconds);
    } else if (outcome.crashed) {
        // As a shell reports a command ended by a signal.
        output += QStringLiteral("\n[Exit code: %1]").arg(128 + outcome.exitCode);
    } else if (outcome.exitCode != 0) {
        output += QStringLiteral("\n[Exit code: %1]").arg(outcome.exitCode);
    }
    // So that the model can tell the user that a server it started still runs, and until when.
    if (outcome.backgroundRunning)
        output += u'\n' + backgroundNote;
    return output;
}

QList<ToolConventions::ToolProperty> ShellCommandTool::inputProperties() const
{
    return {
        {QStringLiteral("command"), QStringLiteral("string"), QStringLiteral("The shell command to execute")},
        {QStringLiteral("working_directory"), QStringLiteral("string"),
            QStringLiteral("Working directory for the command. Defaults to home directory.")},
        {QStringLiteral("timeout"), QStringLiteral("integer"), QStringLiteral("Timeout in seconds. Defaults to 30.")},
    };
}

QStringList ShellCommandTool::requiredProperties() const
{
    return {QStringLiteral("command")};
}

QCoro::Task<QString> ShellCommandTool::execute(QJsonObject input, CancellationToken cancel)
{
    const QString command = ToolConventions::requireString(input, QStringLiteral("command"));
    // A value readInteger() refuses, such as 2.5 or the text "60", means the default of 30
    // seconds, not an error.
    const qint64 timeoutSeconds
        = ToolConventions::readInteger(input, QStringLiteral("timeout")).value_or(defaultTimeoutSeconds);
    const auto workingDirectory = ToolConventions::readString(input, QStringLiteral("working_directory"));

    ProcessSpec job;
    job.program = ProcessRunner::shellPath();
    // The command stays one argument, so quotes, pipes and variables in it are left for the shell
    // to interpret.
    job.arguments = QStringList {QStringLiteral("-c"), command};
    job.workingDirectory = workingDirectory ? ToolConventions::expandTilde(*workingDirectory) : QDir::homePath();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Programs that check TERM then hold back colours and cursor movement, whose control codes
    // would end up in the text.
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    job.environment = environment;
    job.timeout = timeoutFromSeconds(timeoutSeconds);

    const ProcessOutcome outcome = co_await ProcessRunner::run(job, cancel);
    if (outcome.cancelled)
        throw ToolError::executionFailed(QStringLiteral("Cancelled"));
    // Counting characters of up to 16 MiB of output is work for the thread pool.
    auto format = [outcome, timeoutSeconds] { return formatOutput(outcome, timeoutSeconds); };
    const QString result = co_await runOnThreadPool(std::move(format));
    co_return result;
}

} // namespace kestrune
