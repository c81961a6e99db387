/*
 * Runs the system grep as a child process and turns its raw output into a short report. The
 * argument list is built first, the process is awaited under a time limit and the cancellation
 * token, and the captured bytes are then split and counted on a pool thread. Cancellation ends in
 * an exception, while a timeout or an empty search ends in plain text.
 */
#include "tools/GrepTool.h"

#include "core/ThreadPoolTask.h"
#include "process/ProcessRunner.h"
#include "tools/LineSplitter.h"

#include <QDir>

namespace kestrune {

QStringList GrepTool::excludedDirectories()
{
    return {QStringLiteral("--exclude-dir=.git"), QStringLiteral("--exclude-dir=node_modules"),
        QStringLiteral("--exclude-dir=.build"), QStringLiteral("--exclude-dir=DerivedData")};
}

QStringList GrepTool::grepArguments(const QString &pattern, const QString &path, const std::optional<QString> &include)
{
    // -n puts the line number in each match, and --color=never keeps colour escape codes out of
    // the text that is listed.
    QStringList arguments {QStringLiteral("-rn"), QStringLiteral("--color=never")};
    // Joined to its option as one argument, so a value starting with a dash is still read as the
    // file pattern.
    if (include)
        arguments << QStringLiteral("--include=") + *include;
    arguments << excludedDirectories();
    arguments << QStringLiteral("-e") << pattern << QStringLiteral("--") << path;
    return arguments;
}

QList<ToolConventions::ToolProperty> GrepTool::inputProperties() const
{
    return {
        {QStringLiteral("pattern"), QStringLiteral("string"),
            QStringLiteral("Regular expression pattern to search for")},
        {QStringLiteral("path"), QStringLiteral("string"),
            QStringLiteral("File or directory to search in. Defaults to current directory.")},
        {QStringLiteral("include"), QStringLiteral("string"),
            QStringLiteral("File pattern to include (e.g. '*.swift')")},
    };
}

QStringList GrepTool::requiredProperties() const
{
    // Must agree with execute, which demands the pattern but falls back to the current directory
    // for the path and to no file filter.
    return {QStringLiteral("pattern")};
}

QCoro::Task<QString> GrepTool::execute(QJsonObject input, CancellationToken cancel)
{
    const QString pattern = ToolConventions::requireString(input, QStringLiteral("pattern"));
    // Kept as it was given, because the no-match message shows it; the tilde is expanded just for
    // grep's argument.
    const QString pathText = ToolConventions::readString(input, QStringLiteral("path")).value_or(QDir::currentPath());
    const auto include = ToolConventions::readString(input, QStringLiteral("include"));

    ProcessSpec job;
    job.program = QStringLiteral("/usr/bin/grep");
    job.arguments = grepArguments(pattern, ToolConventions::expandTilde(pathText), include);
    job.timeout = timeout;
    job.captureStandardError = false;
    job.supervised = false; // grep starts nothing: the parent-death signal reaches all of it
    const ProcessOutcome outcome = co_await ProcessRunner::run(job, cancel);
    if (outcome.cancelled)
        throw ToolError::executionFailed(QStringLiteral("Cancelled"));
    // The 30 is spelled out in the text, so it has to change together with the timeout constant.
    // Output gathered before the timeout is dropped.
    if (outcome.timedOut)
        co_return QStringLiteral("Search timed out after 30 seconds.");

    // Up to 8 MiB of matches: split them off the event loop's thread.
    auto format = [output = outcome.standardOutput, pattern, pathText] {
        qsizetype count = 0;
        const QStringList lines = LineSplitter::firstNonEmptyLinesOfUtf8(output.data, listedLines, count);
        // The splitter counts the non-empty lines it does not keep too, and the breaks in
        // discarded output are added. With 950 lines captured and 50 breaks discarded, the count
        // is 1000, 200 lines are listed and the last line reports 800 more.
        count += output.discardedLineBreaks;
        if (count == 0)
            return QStringLiteral("No matches found for '") + pattern + QStringLiteral("' in ") + pathText;
        QString body = QString::number(count) + QStringLiteral(" match(es):\n") + lines.join(u'\n');
        if (count > listedLines)
            body += QStringLiteral("\n... (%1 more matches)").arg(count - listedLines);
        return ToolConventions::markUntrusted(body);
    };
    const QString result = co_await runOnThreadPool(std::move(format));
    co_return result;
}

} // namespace kestrune
