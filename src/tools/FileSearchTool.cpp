/*
 * Runs find for names under a start folder and turns its output into a short text for the caller.
 * execute reads the input, findArguments builds the command line from findExclusions and the
 * folder, and ProcessRunner runs it under a time limit. The captured output is then counted and
 * cut to listedPaths on a pool thread, after the cancel and timeout checks.
 */
#include "tools/FileSearchTool.h"

#include "core/ThreadPoolTask.h"
#include "process/ProcessRunner.h"
#include "tools/LineSplitter.h"

#include <QDir>

namespace kestrune {

namespace {

// A literal path inside a find -path pattern.
QString escapeForPattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        // A folder named "a[1]" becomes "a\[1\]"; unescaped, find would read the brackets as a
        // character class, and the exclusions below that folder would match nothing.
        if (c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

QStringList FileSearchTool::findExclusions()
{
    return {QStringLiteral("-not"), QStringLiteral("-path"), QStringLiteral("*/.*"), QStringLiteral("-not"),
        QStringLiteral("-path"), QStringLiteral("*/node_modules/*"), QStringLiteral("-not"), QStringLiteral("-path"),
        QStringLiteral("*/DerivedData/*"), QStringLiteral("-not"), QStringLiteral("-path"),
        QStringLiteral("*/.build/*")};
}

QStringList FileSearchTool::findArguments(const QString &folder, qint64 maxDepth, const QString &pattern)
{
    QString base = escapeForPattern(folder);
    // The root folder already ends in a slash; a second one would give "//.*", which no path
    // printed by find matches.
    if (!base.endsWith(u'/'))
        base += u'/';
    // The start folder goes in unescaped, since find takes it as a path and not as a pattern.
    QStringList arguments {folder, QStringLiteral("-maxdepth"), QString::number(maxDepth)};
    // "*/.*" would also match the start folder's own path; "<folder>/.*" and "<folder>/*/.*"
    // match only what lies below it.
    const QStringList exclusions = findExclusions();
    // Relies on findExclusions giving triples of "-not", "-path" and pattern: the patterns sit at
    // 2, 5, 8 and 11.
    for (qsizetype i = 2; i < exclusions.size(); i += 3) {
        const QString below = exclusions[i].mid(2); // each test starts with "*/"
        arguments << QStringLiteral("-not") << QStringLiteral("-path") << base + below;
        arguments << QStringLiteral("-not") << QStringLiteral("-path") << base + QStringLiteral("*/") + below;
    }
    arguments << QStringLiteral("-name") << pattern;
    return arguments;
}

QList<ToolConventions::ToolProperty> FileSearchTool::inputProperties() const
{
    // The default named in the text for max_depth is fixed wording: it has to be changed together
    // with defaultMaxDepth.
    return {
        {QStringLiteral("pattern"), QStringLiteral("string"),
            QStringLiteral("File name pattern to search for (e.g. '*.swift', 'README*')")},
        {QStringLiteral("path"), QStringLiteral("string"),
            QStringLiteral("Directory to search in. Defaults to current directory.")},
        {QStringLiteral("max_depth"), QStringLiteral("integer"),
            QStringLiteral("Maximum directory depth to search. Defaults to 5.")},
    };
}

QStringList FileSearchTool::requiredProperties() const
{
    return {QStringLiteral("pattern")};
}

QCoro::Task<QString> FileSearchTool::execute(QJsonObject input, CancellationToken cancel)
{
    const QString pattern = ToolConventions::requireString(input, QStringLiteral("pattern"));
    // Kept as it was sent for the "No files found" text; find gets the standardized form.
    const QString pathText = ToolConventions::readString(input, QStringLiteral("path")).value_or(QDir::currentPath());
    const QString folder = ToolConventions::standardizedPath(pathText);
    const qint64 maxDepth = ToolConventions::readInteger(input, QStringLiteral("max_depth")).value_or(defaultMaxDepth);

    ProcessSpec job;
    job.program = QStringLiteral("/usr/bin/find");
    job.arguments = findArguments(folder, maxDepth, pattern);
    job.timeout = timeout;
    job.captureStandardError = false;
    job.supervised = false; // find starts nothing: the parent-death signal reaches all of it
    const ProcessOutcome outcome = co_await ProcessRunner::run(job, cancel);
    if (outcome.cancelled)
        throw ToolError::executionFailed(QStringLiteral("Cancelled"));
    // Paths found before the timeout are dropped. The text spells out the header's 30 seconds, so
    // the two change together.
    if (outcome.timedOut)
        co_return QStringLiteral("File search timed out after 30 seconds.");

    // Up to 8 MiB of paths: split them off the event loop's thread.
    auto format = [output = outcome.standardOutput, pattern, pathText] {
        qsizetype count = 0;
        const QStringList paths = LineSplitter::firstNonEmptyLinesOfUtf8(output.data, listedPaths, count);
        // Keeps the total right when part of the output was not kept, as each path takes one line.
        count += output.discardedLineBreaks;
        if (count == 0)
            return QStringLiteral("No files found matching '") + pattern + QStringLiteral("' in ") + pathText;
        QString result = QString::number(count) + QStringLiteral(" file(s) found:\n") + paths.join(u'\n');
        // With 130 matches the first 100 are listed, followed by "... (30 more files)".
        if (count > listedPaths)
            result += QStringLiteral("\n... (%1 more files)").arg(count - listedPaths);
        return result;
    };
    const QString result = co_await runOnThreadPool(std::move(format));
    co_return result;
}

} // namespace kestrune
