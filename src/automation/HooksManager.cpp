/*
 * Runs the user's shell hooks before and after a tool call. Each run reads hooks.json again, keeps
 * the enabled entries that match event and tool, and starts them one after another in file order
 * with the same JSON on standard input. Before a tool, the first hook that asks to abort ends the
 * run with a reason; after a tool, hooks may replace the result text. A hook that fails or times
 * out is logged and passed over, and an unusable file counts as no hooks.
 */
#include "automation/HooksManager.h"

#include "automation/HookExchange.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/OwnedConfigFile.h"
#include "process/ProcessRunner.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <climits>
#include <cmath>
#include <mutex>
#include <unistd.h>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("HooksManager");

// A file that does not decode is reported once per state of the file (size and modification
// time): a broken guard must not be silent, nor fill the log at every tool call.
void warnUndecodableOnce(const QString &path, const QString &reason)
{
    static std::mutex mutex;
    // Holds just the last reported state per path, shared by all managers in the process and
    // therefore guarded by the mutex. Saving the file changes its state and allows a new warning,
    // even if the reason is the same. The lock is released before logging.
    static QHash<QString, QPair<qint64, qint64>> reported;
    const QFileInfo info(path);
    const QPair<qint64, qint64> state {info.size(), info.lastModified().toMSecsSinceEpoch()};
    {
        const std::lock_guard lock(mutex);
        const auto found = reported.constFind(path);
        if (found != reported.constEnd() && *found == state)
            return;
        reported.insert(path, state);
    }
    DiagnosticLogger::warn(kCategory,
        QStringLiteral("hooks.json could not be read, no hooks will run: ") + reason + QStringLiteral(". Check ") + path
            + u'.');
}

std::chrono::milliseconds timeoutDuration(double seconds)
{
    // The timer counts milliseconds in an int: clamp before converting, so an infinite or
    // huge value cannot overflow into a negative one.
    const double milliseconds = seconds * 1000.0;
    // Written as a negation so that NaN, which fails every comparison, lands here as well.
    if (!(milliseconds > 0.0))
        return std::chrono::milliseconds(0);
    if (milliseconds >= double(INT_MAX))
        return std::chrono::milliseconds(INT_MAX);
    // Rounds up so that a tiny positive time-out does not become zero: 0.0004 s is 0.4 ms and
    // gives 1 ms, while 2.5 s gives 2500 ms.
    return std::chrono::milliseconds(qint64(std::ceil(milliseconds)));
}

QString formatSeconds(double seconds)
{
    return QString::number(seconds, 'g', 6);
}

// Identifies a hook without its command, for example: hook 3, tool filter 'read'.
QString describeHook(const HookConfig &hook)
{
    return QStringLiteral("hook %1, tool filter %2")
        .arg(hook.position)
        .arg(hook.toolName ? u'\'' + *hook.toolName + u'\'' : QStringLiteral("any"));
}

// Keeps file order, which decides who may abort first and whose replacement is applied last.
QList<HookConfig> select(const QList<HookConfig> &hooks, HookEvent event, const QString &toolName)
{
    QList<HookConfig> selected;
    for (const HookConfig &hook : hooks) {
        if (hook.appliesTo(event, toolName))
            selected.append(hook);
    }
    return selected;
}

} // namespace

HooksManager::HooksManager(std::optional<QString> configPath)
    : m_configPath(std::move(configPath))
{
}

QString HooksManager::defaultPath()
{
    return AppConstants::appSupportDirectory() + QStringLiteral("/hooks.json");
}

// The default contents decode to an empty list, so a freshly made file gives no hooks and no
// warning.
void HooksManager::ensureHooksFile(const QString &path)
{
    // A file that cannot be made reads as no hooks, and the next launch tries again.
    static_cast<void>(OwnedConfigFile::ensureExists(path, HooksFile::defaultContents()));
}

// Reads the disk on each call, so an edit takes effect at the next tool event without a restart. A
// missing file is normal and silent. Ownership and permission refusals are logged at every load,
// unlike unreadable or undecodable files, which go through warnUndecodableOnce.
QList<HookConfig> HooksManager::loadHooks() const
{
    const QString path = configPath();
    const OwnedConfigRead read = OwnedConfigFile::read(path);
    using Status = OwnedConfigRead::Status;
    switch (read.status) {
    case Status::Missing:
        return {};
    case Status::NotOwned:
        DiagnosticLogger::error(kCategory,
            QStringLiteral("hooks.json is not owned by the current user — refusing to load hooks. Expected owner UID ")
                + QString::number(::getuid()) + QStringLiteral(". Check ") + QFileInfo(path).absoluteFilePath() + u'.');
        return {};
    case Status::FolderNotOwned:
        DiagnosticLogger::error(kCategory,
            QStringLiteral("hooks.json lies in a folder owned by another user (UID %1) — refusing to load hooks. "
                           "Check %2.")
                .arg(read.ownerUid)
                .arg(read.path));
        return {};
    case Status::GroupOrWorldWritable:
        DiagnosticLogger::error(kCategory,
            QStringLiteral("hooks.json can be changed by other users — refusing to load hooks. Run chmod go-w ")
                + QFileInfo(read.path).absoluteFilePath() + u'.');
        return {};
    case Status::NotRegularFile:
    case Status::TooLarge:
    case Status::ReadFailed:
        warnUndecodableOnce(path, read.errorText);
        return {};
    case Status::Ok:
        break;
    }

    HooksFileDecoding decoded = HooksFile::decode(read.contents);
    if (!decoded.file) {
        warnUndecodableOnce(path, decoded.error);
        return {};
    }
    QList<HookConfig> hooks = std::move(decoded.file->hooks);
    // Comparing the optional with false matches only an explicit false; an entry without "enabled"
    // stays.
    hooks.removeIf([](const HookConfig &hook) { return hook.enabled == false; });
    return hooks;
}

// Parameters are taken by value because the coroutine suspends and must not depend on the caller's
// temporaries. Launch failures are caught and come back as a Failed run, so the hook loops can
// carry on with the next entry.
QCoro::Task<HooksManager::ShellRun> HooksManager::executeShellHook(
    QString command, QByteArray input, double timeoutSeconds, CancellationToken cancel)
{
    ShellRun run;
    // A time-out of zero or less ends the hook before it could do anything: it is not started.
    if (!(timeoutSeconds > 0.0)) {
        run.status = ShellRun::Status::Failed;
        run.error
            = QStringLiteral("Hook timed out after ") + formatSeconds(timeoutSeconds) + QStringLiteral(" seconds");
        co_return run;
    }
    ProcessSpec job;
    job.program = ProcessRunner::shellPath();
    // The command is a single argument that the shell parses itself. Tool name and input travel on
    // standard input and are not spliced into the command line, so they need no quoting.
    job.arguments = QStringList {QStringLiteral("-c"), command};
    job.standardInput = std::move(input);
    job.captureStandardError = false;
    job.timeout = timeoutDuration(timeoutSeconds);
    job.killGrace = std::chrono::milliseconds(1000);

    ProcessOutcome outcome;
    try {
        outcome = co_await ProcessRunner::run(std::move(job), cancel);
    } catch (const ProcessLaunchError &error) {
        run.status = ShellRun::Status::Failed;
        run.error = error.message();
        co_return run;
    }
    // Cancellation is tested before the time-out, since callers stop on Cancelled but move to the
    // next hook on Failed.
    if (outcome.cancelled) {
        run.status = ShellRun::Status::Cancelled;
    } else if (outcome.timedOut) {
        run.status = ShellRun::Status::Failed;
        run.error
            = QStringLiteral("Hook timed out after ") + formatSeconds(timeoutSeconds) + QStringLiteral(" seconds");
    } else if (!outcome.standardOutput.isCapped()) {
        // The exit status is not looked at: an answer printed before a failing exit counts.
        run.output = std::move(outcome.standardOutput.data);
    }
    // Output that hit the capture limit is not copied into the run, so a cut-off answer is not
    // decoded.
    co_return run;
}

// Returns the reason when a hook aborts the call, and nothing when the tool may go ahead. A hook
// that fails, or prints something undecodable, does not block the tool.
QCoro::Task<std::optional<QString>> HooksManager::runPreToolHooks(
    QString toolName, QString inputJson, CancellationToken cancel)
{
    const QList<HookConfig> hooks = select(loadHooks(), HookEvent::PreToolUse, toolName);
    if (hooks.isEmpty())
        co_return std::nullopt;

    HookInput record;
    record.event = HookEvent::PreToolUse;
    record.toolName = toolName;
    record.toolInput = inputJson;
    const QByteArray input = record.toJson();

    for (const HookConfig &hook : hooks) {
        ShellRun run = co_await executeShellHook(hook.command, input, hook.timeoutSeconds(), cancel);
        // The token is checked as well, because cancellation can arrive just as a hook finishes
        // normally.
        if (run.status == ShellRun::Status::Cancelled || cancel.isCancelled())
            co_return std::nullopt; // Stop: the executor ends the call
        if (run.status == ShellRun::Status::Failed) {
            DiagnosticLogger::warn(kCategory, QStringLiteral("Pre-tool hook failed: ") + run.error);
            continue;
        }
        const std::optional<HookOutput> output = HookOutput::decode(run.output);
        // An absent or false abort lets the loop continue. The default text stands in for an
        // absent reason only; an empty one is returned as it is.
        if (output && output->abort == true)
            co_return output->reason.value_or(QStringLiteral("Hook aborted execution"));
    }
    co_return std::nullopt;
}

// Returns the text to use as the tool's result: the original unless a hook replaced it. On
// cancellation it returns whatever replacement was reached so far.
QCoro::Task<QString> HooksManager::runPostToolHooks(
    QString toolName, QString inputJson, QString resultText, bool isError, CancellationToken cancel)
{
    const QList<HookConfig> hooks = select(loadHooks(), HookEvent::PostToolUse, toolName);
    if (hooks.isEmpty())
        co_return resultText;

    // Every hook sees the tool's own result, not an earlier hook's replacement.
    HookInput record;
    record.event = HookEvent::PostToolUse;
    record.toolName = toolName;
    record.toolInput = inputJson;
    record.toolResult = resultText;
    record.isError = isError;
    const QByteArray input = record.toJson();

    QString current = resultText;
    for (const HookConfig &hook : hooks) {
        ShellRun run = co_await executeShellHook(hook.command, input, hook.timeoutSeconds(), cancel);
        if (run.status == ShellRun::Status::Cancelled || cancel.isCancelled())
            break; // the call is over; its result is no longer used
        if (run.status == ShellRun::Status::Failed) {
            DiagnosticLogger::warn(kCategory, QStringLiteral("Post-tool hook failed: ") + run.error);
            continue;
        }
        const std::optional<HookOutput> output = HookOutput::decode(run.output);
        // Compared with the current text, not the original. If the tool gave A and the first hook
        // B, a second hook answering B changes nothing and logs nothing, while one answering A
        // restores the original and is logged.
        if (!output || !output->modifiedResult || *output->modifiedResult == current)
            continue;
        // The command is not quoted: it may hold tokens.
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Post-tool hook modified result for '") + toolName + QStringLiteral("' (")
                + describeHook(hook) + QStringLiteral("). Original length: ")
                + QString::number(Graphemes::count(current)) + QStringLiteral(", new length: ")
                + QString::number(Graphemes::count(*output->modifiedResult)) + QStringLiteral("."));
        current = *output->modifiedResult;
    }
    co_return current;
}

} // namespace kestrune
