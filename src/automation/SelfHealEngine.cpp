/*
 * Runs the health checks, acts on those that are not Ok, and turns the report plus patterns in the
 * diagnostic log into text for the agent's system prompt. checkAndRepair drives it in that order,
 * so lines logged by a repair can already count in the log analysis while the report still shows
 * the state before it. Overlapping callers share one run through a list of waiters. State is
 * unlocked and for the main thread, except the finished section, which has a mutex.
 */
#include "automation/SelfHealEngine.h"

#include "core/AsyncStream.h"
#include "core/AtomicReplaceFile.h"
#include "core/DiagnosticLogger.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "persistence/TaskRunStore.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <vector>

namespace kestrune {

namespace {

using HealthReport = HealthChecker::HealthReport;

const QString kCategory = QStringLiteral("SelfHeal");

QMutex g_sectionMutex;
std::optional<QString> g_lastSection;

// Main-thread state of the engine for the whole process.
struct State {
    std::optional<SelfHealEngine::Environment> environment;
    bool running = false;
    std::vector<AsyncStream<HealthReport>> waiters;
    int runs = 0;
    // Keeps the empty-database warning from being repeated at each run that finds the same file;
    // setEnvironment clears it.
    bool emptyDatabaseReported = false;
};

State &state()
{
    static State instance;
    return instance;
}

SelfHealEngine::Environment environment()
{
    // The real environment is worked out afresh each time, as the folders and resolver may change.
    const State &s = state();
    return s.environment ? *s.environment : SelfHealEngine::defaultEnvironment();
}

// Counts lines, not hits: a line holding two of the needles adds one. The match is case-sensitive.
int countLines(const QStringList &lines, const QStringList &needles)
{
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
        return std::any_of(
            needles.cbegin(), needles.cend(), [&](const QString &needle) { return line.contains(needle); });
    }));
}

// Picks a repair by the area's text, so these names must equal the ones the health checker
// reports; other areas are passed over. Disk cleanup waits for Critical because it deletes data,
// while the other branches run for any status but Ok and test their own conditions or only log.
void repair(const HealthReport &report)
{
    for (const HealthChecker::Check &check : report.checks) {
        if (check.status == HealthChecker::Status::Ok)
            continue;
        // Accessibility is never asked for: Linux has no such grant.
        if (check.area == QStringLiteral("Database"))
            SelfHealEngine::removeEmptyDatabase();
        else if (check.area == QStringLiteral("Disk Space") && check.status == HealthChecker::Status::Critical)
            SelfHealEngine::emergencyDiskCleanup();
        else if (check.area == QStringLiteral("Memory"))
            static_cast<void>(SelfHealEngine::repairMemoryFile()); // it logs what it did, or why not
        else if (check.area == QStringLiteral("Diagnostic Log"))
            DiagnosticLogger::info(
                kCategory, QStringLiteral("Diagnostic log approaching size limit — rotation will occur automatically"));
        else if (check.area == QStringLiteral("LLM Provider"))
            SelfHealEngine::diagnoseOllama();
    }
}

} // namespace

SelfHealEngine::Environment SelfHealEngine::defaultEnvironment()
{
    Environment environment;
    environment.health = HealthChecker::defaultEnvironment();
    environment.database = [] { return AppDatabase::shared(); };
    return environment;
}

void SelfHealEngine::setEnvironment(std::optional<Environment> environment)
{
    State &s = state();
    s.environment = std::move(environment);
    s.emptyDatabaseReported = false;
}

int SelfHealEngine::runCount()
{
    return state().runs;
}

QCoro::Task<HealthReport> SelfHealEngine::checkAndRepair(CancellationToken cancel)
{
    State &s = state();
    // No suspension lies between this test and setting the flag below, so on the main thread two
    // callers cannot both start a run.
    if (s.running) {
        AsyncStream<HealthReport> waiter;
        // The copy in the list and the local one must refer to the same stream: the run pushes
        // into the first, this coroutine waits on the second. The waiter's own token is not looked
        // at, so it gets the first caller's result, cancelled or not.
        s.waiters.push_back(waiter);
        const std::optional<HealthReport> shared = co_await waiter.next();
        co_return shared.value_or(HealthReport());
    }
    s.running = true;
    ++s.runs;

    // A copy, so the cancel token stays out of the stored environment. The repairs call
    // environment() for themselves and do not see it.
    Environment env = environment();
    env.health.cancel = cancel;
    // Declared outside the try so that a failure still leaves something to hand over: an empty
    // report if the checks threw, the full one if a repair did.
    HealthReport report;
    try {
        QCoro::Task<HealthReport> checks = HealthChecker::run(env.health); // named: see the g++ 12 note
        report = co_await std::move(checks);
        // A cancelled run has no complete report, so it neither repairs nor replaces the section
        // kept from an earlier run.
        if (!cancel.isCancelled()) {
            repair(report);
            setLastHealthPromptSection(healthPromptSection(report));
        }
    } catch (const std::exception &error) {
        // The checks and repairs catch their own failures; this only keeps waiters from hanging.
        DiagnosticLogger::error(kCategory, QStringLiteral("Health check failed: ") + QString::fromUtf8(error.what()));
    }

    // The flag falls and the list is emptied before the first push. A waiter resumed by its push
    // may call checkAndRepair again, which then starts a new run and uses a fresh list instead of
    // the one being walked.
    s.running = false;
    const std::vector<AsyncStream<HealthReport>> waiters = std::exchange(s.waiters, {});
    for (const AsyncStream<HealthReport> &waiter : waiters)
        waiter.push(report);
    co_return report;
}

bool SelfHealEngine::repairMemoryFile()
{
    const Environment env = environment();
    const QString path = env.health.folder + QStringLiteral("/memory.md");
    const QString repaired = QStringLiteral("Repaired memory file — re-bootstrapped to default");
    if (!QFileInfo::exists(path)) {
        // Its write failing is logged there.
        MemoryStore::ensureMemoryFile();
        if (!QFileInfo::exists(path))
            return false;
        DiagnosticLogger::info(kCategory, repaired);
        return true;
    }
    // A file that cannot be read, or is not UTF-8, may hold the user's notes: never overwrite it.
    if (env.health.isReadable && !env.health.isReadable(path))
        return false;
    // Nor one that is not a regular file, or too large to be read: the health check said why.
    const std::optional<QString> text = MemoryStore::readLegacyFile(path).text;
    // No value means the file could not be read, which is not the same as empty; only a value of
    // length zero goes on to be overwritten.
    if (!text || !text->isEmpty())
        return false;

    QString error;
    if (!AtomicReplaceFile::writeWhole(path, MemoryStore::legacyPlaceholderText().toUtf8(), &error)) {
        DiagnosticLogger::warn(kCategory, QStringLiteral("Memory file not repaired: ") + error);
        return false;
    }
    MemoryStore::ensureMemoryFile();
    DiagnosticLogger::info(kCategory, repaired);
    return true;
}

// Deletes nothing: it warns once when kestrune.db exists with a size of zero. A missing file is
// not reported.
void SelfHealEngine::removeEmptyDatabase()
{
    const QFileInfo database(environment().health.folder + QStringLiteral("/kestrune.db"));
    if (!database.exists() || database.size() != 0)
        return;
    // The file is open in this process; unlinking it would only strand the live connection. The
    // database layer sets an empty file aside when it next opens it.
    State &s = state();
    if (s.emptyDatabaseReported)
        return;
    s.emptyDatabaseReported = true;
    DiagnosticLogger::warn(
        kCategory, QStringLiteral("Database file is 0 bytes — it will be set aside and recreated at the next start"));
}

// Two independent steps: the previous diagnostic log is dealt with first, so a database step that
// throws cannot prevent it.
void SelfHealEngine::emergencyDiskCleanup()
{
    const Environment env = environment();
    qint64 freed = 0;
    const QFileInfo previousLog(env.health.folder + QStringLiteral("/diagnostics.prev.log"));
    if (previousLog.exists()) {
        freed = previousLog.size();
        QFile::remove(previousLog.filePath());
    }

    try {
        const std::shared_ptr<AppDatabase> database = env.database ? env.database() : nullptr;
        if (database) {
            const TaskRunStore store(database);
            const QList<TaskRun> runs = store.fetchRecentRuns(200);
            // The first 50 runs fetched are kept, which relies on fetchRecentRuns returning the
            // newest first. With 120 runs, indexes 50 to 119 are deleted and 70 is logged; with
            // 200 or more, one call deletes 150 and the rest wait for a later cleanup.
            if (runs.size() > 50) {
                for (qsizetype i = 50; i < runs.size(); ++i)
                    store.deleteRun(runs.at(i).id);
                DiagnosticLogger::info(kCategory, QStringLiteral("Cleaned %1 old task runs").arg(runs.size() - 50));
            }
        }
    } catch (const std::exception &error) {
        DiagnosticLogger::warn(
            kCategory, QStringLiteral("Failed to clean old task runs: ") + QString::fromUtf8(error.what()));
    }

    // Covers the log file alone, not the deleted runs. The division rounds down: 10,000 bytes show
    // as 9 KB.
    if (freed > 0)
        DiagnosticLogger::info(kCategory, QStringLiteral("Emergency disk cleanup freed ~%1 KB").arg(freed / 1024));
}

// Only logs advice and starts nothing. The words "not running" rest on the caller having seen the
// provider check fail; here only the presence of the program is looked up.
void SelfHealEngine::diagnoseOllama()
{
    const Environment env = environment();
    const HealthChecker::Inputs inputs = env.health.inputs ? env.health.inputs() : HealthChecker::Inputs();
    if (inputs.selectedProvider != QStringLiteral("ollama"))
        return;
    bool installed = !QStandardPaths::findExecutable(QStringLiteral("ollama")).isEmpty();
    for (const QString &folder : env.ollamaFolders) {
        if (!installed)
            installed = QFileInfo(folder + QStringLiteral("/ollama")).isFile();
    }
    if (installed) {
        DiagnosticLogger::info(kCategory,
            QStringLiteral(
                "Ollama is installed but not running. The agent can start it with: shell_command 'ollama serve'"));
    } else {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral(
                "Ollama is selected but not installed. Suggest: install Ollama, then start it with 'ollama serve'"));
    }
}

QStringList SelfHealEngine::analyzeErrorPatterns()
{
    return analyzeErrorPatterns(DiagnosticLogger::recentLines(50));
}

// Error and crash records are counted per bracketed word; the three text searches after that take
// lines of any level. One line can therefore count towards several findings.
QStringList SelfHealEngine::analyzeErrorPatterns(const QStringList &lines)
{
    // Finds the first word bracketed right after another bracketed field: "[a] [b] [c] text" is
    // counted under b. A field with a hyphen or blank inside does not match, and the search moves
    // on.
    static const QRegularExpression recordWord(QStringLiteral("\\] \\[(\\w+)\\] "));
    QMap<QString, int> counts;
    for (const QString &line : lines) {
        const auto level = DiagnosticLogger::recordLevel(line);
        if (level != DiagnosticLogger::Level::Error && level != DiagnosticLogger::Level::Crash)
            continue;
        const QRegularExpressionMatch match = recordWord.match(line);
        if (match.hasMatch())
            ++counts[match.captured(1)];
    }

    QStringList findings;
    // QMap walks in key order, so the order of the lines does not affect the order of these
    // findings. Two errors under one word stay silent; three make a finding.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= 3) {
            findings.append(QStringLiteral("\U0001F534 %1 has %2 recent errors — investigate for systemic issue")
                                .arg(it.key())
                                .arg(it.value()));
        }
    }
    // Both needles are needed because of case: "Streaming error" has no lower-case "stream" in it.
    if (countLines(lines, {QStringLiteral("Streaming error"), QStringLiteral("stream")}) >= 2)
        findings.append(
            QStringLiteral("\U0001F534 Multiple LLM streaming errors — check API key validity and network connection"));
    // The executor logs failed tools under its own category as well.
    if (countLines(
            lines, {QStringLiteral("ToolRegistry"), QStringLiteral("Tool execution"), QStringLiteral("[ToolExecutor]")})
        >= 3) {
        findings.append(QStringLiteral(
            "\u26A0\uFE0F Recurring tool failures — some tools may need permission fixes or dependency installation"));
    }
    if (countLines(lines, {QStringLiteral("Database"), QStringLiteral("SQL")}) >= 2)
        findings.append(
            QStringLiteral("\U0001F534 Database errors detected — consider resetting the database from Settings"));
    return findings;
}

// Reads the log as it stands now, so the same report can give different text later. A good report
// with findings still gets the guidance; without findings it is the one heading line alone.
QString SelfHealEngine::healthPromptSection(const HealthReport &report)
{
    QStringList elements;
    const bool issues = HealthChecker::hasIssues(report);
    if (issues) {
        elements.append(QStringLiteral("### System Health Issues"));
        elements.append(HealthChecker::summary(report));
    } else {
        elements.append(QStringLiteral("### System Health: \u2705 All OK"));
    }
    const QStringList findings = analyzeErrorPatterns();
    if (!findings.isEmpty()) {
        elements.append(QString());
        elements.append(QStringLiteral("### Error Pattern Analysis"));
        elements.append(findings);
    }
    if (issues || !findings.isEmpty()) {
        elements.append(QString());
        elements.append({
            QStringLiteral("### Self-Repair Guidance"),
            QStringLiteral("You can fix many issues yourself using your tools:"),
            QStringLiteral(
                "- Permission issues \u2192 check owner and mode with ls -l; keep private files private (chmod 600)"),
            QStringLiteral("- File issues \u2192 use file_write to repair/recreate files"),
            QStringLiteral("- Process issues \u2192 use shell_command to start/restart services"),
            QStringLiteral("- Network issues \u2192 use web_fetch to test connectivity"),
            QStringLiteral("- Disk issues \u2192 use shell_command to find and clean large files"),
            QStringLiteral("- Memory issues \u2192 use memory_write to repair your memory file"),
            QStringLiteral("Always diagnose before acting. Use file_read and shell_command to investigate first."),
        });
    }
    return elements.join(u'\n');
}

std::optional<QString> SelfHealEngine::lastHealthPromptSection()
{
    QMutexLocker lock(&g_sectionMutex);
    return g_lastSection;
}

void SelfHealEngine::setLastHealthPromptSection(std::optional<QString> section)
{
    QMutexLocker lock(&g_sectionMutex);
    g_lastSection = std::move(section);
}

} // namespace kestrune
