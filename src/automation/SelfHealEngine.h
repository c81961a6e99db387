#pragma once

#include "automation/HealthChecker.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;

// Watches the application's own health and repairs what it can: runs the health checks,
// applies a few narrow repairs, and keeps the health section of the agent's system prompt.
class SelfHealEngine {
public:
    struct Environment {
        HealthChecker::Environment health;
        std::function<std::shared_ptr<AppDatabase>()> database;
        // Where an installed ollama program is looked for: PATH, then these folders.
        QStringList ollamaFolders {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    };
    static Environment defaultEnvironment();
    // Replaces the environment (nothing restores the real one) and forgets what this process
    // has already reported once. Tests call it; the application never needs to.
    static void setEnvironment(std::optional<Environment> environment);

    // Runs the checks, repairs, refreshes the prompt section and returns the report taken before
    // the repairs. A caller arriving while a run is under way gets that run's report instead of
    // starting another. Main thread; never throws. Once `cancel` is cancelled the run ends at
    // once with an empty report, repairing and logging nothing.
    static QCoro::Task<HealthChecker::HealthReport> checkAndRepair(CancellationToken cancel = {});
    // How many runs have started in this process.
    static int runCount();

    // Recurring errors among the last 50 lines of the diagnostic log, as short findings.
    static QStringList analyzeErrorPatterns();
    static QStringList analyzeErrorPatterns(const QStringList &lines);
    // The report's summary, the findings and the self-repair guidance, as one prompt section.
    static QString healthPromptSection(const HealthChecker::HealthReport &report);

    // The health section of the latest check, kept for the whole process; nothing before the
    // first check. Safe from any thread.
    static std::optional<QString> lastHealthPromptSection();
    // Replaces the kept section; the engine calls it at the end of every check.
    static void setLastHealthPromptSection(std::optional<QString> section);

    // The repairs, each acting only under its own narrow condition.
    // Whether memory.md was made or written anew; a write that failed is logged with its reason.
    [[nodiscard]] static bool repairMemoryFile();
    static void removeEmptyDatabase();
    static void emergencyDiskCleanup();
    static void diagnoseOllama();
};

} // namespace kestrune
