/*
 * Exercises the self-repair run: it gathers a health report, mends what it can and logs what it
 * did. Scripted probes, a scripted host resolver and temporary files stand in for the machine,
 * handed over through SelfHealEngine::setEnvironment(), which is state shared by the whole process
 * and so is set in init() and withdrawn in cleanup(). Most tests start from a healthy setup, spoil
 * one thing, run checkAndRepair() and then read the report, the files and the [SelfHeal] log
 * lines. Others call the log analysis or the memory repair directly.
 */
#include "automation/AutomationWiring.h"
#include "automation/SelfHealEngine.h"
#include "core/AsyncStream.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "persistence/TaskRunStore.h"
#include "support/FullDisk.h"
#include "support/HealthProbes.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"
#include "tools/HostResolver.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace kestrune;
using namespace kestrune::test;
using Status = HealthChecker::Status;

namespace {

// Imitates one line of the diagnostic log with a fixed time and source position. The three values
// are filled in by a single arg() call, so a percent sign with a digit inside the message is not
// replaced in turn.
QString logLine(const QString &level, const QString &category, const QString &message)
{
    return QStringLiteral("[2026-06-15 12:00:00] [%1] [%2] %3  (Somewhere.cpp:12)").arg(level, category, message);
}

QStringList repeated(int count, const QString &line)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(line);
    return lines;
}

// Returns a marker for a file that cannot be opened, since an empty result must keep meaning an
// empty file. The memoryRepair() rows use the same marker for "no file".
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Answers nothing until the look-up is cancelled, as a resolver without a network may.
class SilentResolver : public HostResolver {
public:
    // Set before the coroutine first suspends, so a test can wait for it and know that the look-up
    // is under way.
    bool asked = false;
    // Cancelling pushes a value into the stream, which wakes the wait below; the look-up then
    // fails as one for an unknown host. The registration is a local of the coroutine, so it stays
    // in place for as long as the wait lasts.
    QCoro::Task<QList<QHostAddress>> resolve(QString, CancellationToken cancel) override
    {
        asked = true;
        AsyncStream<bool> cancelled;
        CancellationRegistration registration(cancel, [cancelled] { cancelled.push(true); });
        co_await cancelled.next();
        throw HostResolver::notFound();
    }
};

} // namespace

// The fixture's default state is a healthy one: an API key, a running browser daemon, a resolvable
// provider host and a readable memory file. A finding in a test therefore comes from what that
// test changed.
class TstSelfHealEngine : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Holds the answers the health checks will get and counts the questions. Tests change it after
    // init() and the next run sees the new values.
    std::unique_ptr<HealthProbes> m_probes;
    std::shared_ptr<ScriptedHostResolver> m_resolver;
    std::shared_ptr<AppDatabase> m_db;
    // PATH belongs to the whole process and ollamaDiagnosis() replaces it, so cleanup() puts this
    // copy back.
    QByteArray m_savedPath;

    // Runs the coroutine to its end and hands back the report, for tests that need no overlap or
    // cancelling.
    HealthChecker::HealthReport checkAndRepair() { return runTask(SelfHealEngine::checkAndRepair()); }

    // Narrows the log to the engine's own category first, so the same words logged by another
    // component are not counted.
    QStringList selfHealLines(const QString &needle)
    {
        QStringList lines;
        for (const QString &line : logLinesWith(QStringLiteral("[SelfHeal]"))) {
            if (line.contains(needle))
                lines.append(line);
        }
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_savedPath = qgetenv("PATH");
        m_db = std::make_shared<AppDatabase>(appFile(QStringLiteral("kestrune.db")));
        // Some content of its own, so that the memory check passes and no repair adds log lines to
        // unrelated tests.
        writeFile(appFile(QStringLiteral("memory.md")), "# Notes\nkeep");

        m_probes = std::make_unique<HealthProbes>();
        m_probes->keys.insert(QStringLiteral("anthropic_api_key"), QStringLiteral("sk-test"));
        m_probes->inputs.browser.daemonRunning = true;
        // Only this host has an answer. ollamaDiagnosis() relies on that: the hosts of its
        // providers are not in the table.
        m_resolver = std::make_shared<ScriptedHostResolver>(
            ScriptedHostResolver::Table {{QStringLiteral("api.anthropic.com"), {QStringLiteral("192.0.2.1")}}});

        SelfHealEngine::Environment env;
        env.health = m_probes->environment(m_resolver);
        // Reads the member each time it is called, which is why the environment must be withdrawn
        // before the database is reset.
        env.database = [this] { return m_db; };
        // With no folders named here, whether Ollama counts as installed hangs on PATH alone, and
        // ollamaDiagnosis() controls that.
        env.ollamaFolders = {};
        SelfHealEngine::setEnvironment(env);
    }
    void cleanup()
    {
        // Comes first because the environment's functions capture this fixture and would otherwise
        // outlive the objects they reach.
        SelfHealEngine::setEnvironment(std::nullopt);
        qputenv("PATH", m_savedPath);
        m_db.reset();
        m_env.reset();
    }

    // Callers that arrive while a run is under way share it: one run, each probe asked once.
    void overlappingCallersShareOneRun()
    {
        // The counter runs on across the tests of this process, so only the difference is
        // compared.
        const int runsBefore = SelfHealEngine::runCount();
        // A QCoro task starts when it is called, not when it is awaited, so the first run is
        // already under way when the other two calls arrive.
        QCoro::Task<HealthChecker::HealthReport> first = SelfHealEngine::checkAndRepair();
        QCoro::Task<HealthChecker::HealthReport> second = SelfHealEngine::checkAndRepair();
        QCoro::Task<HealthChecker::HealthReport> third = SelfHealEngine::checkAndRepair();
        const HealthChecker::HealthReport a = runTask(std::move(first));
        const HealthChecker::HealthReport b = runTask(std::move(second));
        const HealthChecker::HealthReport c = runTask(std::move(third));

        QCOMPARE(SelfHealEngine::runCount(), runsBefore + 1);
        QCOMPARE(m_probes->diskLookups.loadRelaxed(), 1);
        // One look-up per account that belongs to the selected provider; a second run would double
        // the figure.
        QCOMPARE(m_probes->keyLookups.loadRelaxed(), int(HealthChecker::keyAccountsToCheck("anthropic").size()));
        QCOMPARE(m_resolver->lookups(), QStringList {QStringLiteral("api.anthropic.com")});
        QCOMPARE(a.checks.size(), 9);
        QCOMPARE(b.checks, a.checks);
        QCOMPARE(c.checks, a.checks);
        // Equal checks could also come from two runs that found the same things. The equal
        // timestamp shows it is the same report.
        QCOMPARE(b.timestamp, a.timestamp);

        // Once it has ended, the next caller starts a run of its own.
        checkAndRepair();
        QCOMPARE(SelfHealEngine::runCount(), runsBefore + 2);
    }

    // Cleanup depends on how much disk space is left: at 50 MB old runs and the previous log go,
    // at 200 MB both stay.
    void emergencyCleanup_data()
    {
        QTest::addColumn<int>("runs");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<int>("previousLogBytes"); // -1: no previous log
        QTest::addColumn<int>("remaining");
        QTest::addColumn<QStringList>("lines");

        const qint64 critical = 50 * 1048576;
        // 120 runs less the 50 that are kept makes 70 removed. The log's 300000 bytes divided by
        // 1024 are 292.97, reported rounded down as 292 KB.
        QTest::newRow("120 runs, critical disk, previous log")
            << 120 << critical << 300000 << 50
            << QStringList {"Cleaned 70 old task runs", "Emergency disk cleanup freed ~292 KB"};
        // The disk is just as full, but there are no runs beyond 50 and no old log, so nothing is
        // removed and nothing is logged.
        QTest::newRow("50 runs, critical disk, no previous log") << 50 << critical << -1 << 50 << QStringList();
        QTest::newRow("120 runs, low but not critical disk")
            << 120 << qint64(200 * 1048576) << 300000 << 120 << QStringList();
    }

    void emergencyCleanup()
    {
        QFETCH(int, runs);
        QFETCH(qint64, available);
        QFETCH(int, previousLogBytes);
        QFETCH(int, remaining);
        QFETCH(QStringList, lines);

        const TaskRunStore store(m_db);
        // Starts are one minute apart in UTC, so the age order is definite and run 0 is the
        // oldest.
        const QDateTime base(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
        for (int i = 0; i < runs; ++i) {
            TaskRun run;
            run.label = QStringLiteral("run %1").arg(i);
            run.status = RunStatus::Done;
            run.startedAt = base.addSecs(60 * i);
            store.insertRun(run);
        }
        const QString previousLog = appFile(QStringLiteral("diagnostics.prev.log"));
        // Zero or more bytes create the file; -1 leaves it absent.
        if (previousLogBytes >= 0)
            writeFile(previousLog, QByteArray(previousLogBytes, 'p'));
        m_probes->availableBytes = available;

        checkAndRepair();

        // The limit lies far above the 120 runs inserted, so the size of the result is the number
        // really left.
        const QList<TaskRun> kept = store.fetchRecentRuns(1000);
        QCOMPARE(kept.size(), remaining);
        // Runs come newest first, so the last entry is the oldest survivor. With 120 runs and 50
        // kept that is "run 70"; with nothing removed it is "run 0".
        QCOMPARE(kept.last().label, QStringLiteral("run %1").arg(runs - remaining)); // the newest stay
        // The previous log must survive exactly when it existed and the row expects no cleanup
        // lines.
        QCOMPARE(QFile::exists(previousLog), previousLogBytes >= 0 && lines.isEmpty());
        QStringList written;
        // Reduces a log line to its message. Splitting at "] " puts time, level and category in
        // fields 0 to 2, and taking everything from field 3 on keeps a later "] " in the message.
        // The second cut drops the source position after the two blanks.
        for (const QString &line : logLinesWith(QStringLiteral("[INFO] [SelfHeal]")))
            written.append(line.section(QStringLiteral("] "), 3).section(QStringLiteral("  ("), 0, 0));
        QCOMPARE(written, lines);
    }

    // Only an empty file is replaced. Content that cannot be read or decoded may still be the
    // user's notes, so it has to stay byte for byte.
    void memoryRepair_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<missing>": no file
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("nextDetail");

        const QByteArray placeholder = MemoryStore::legacyPlaceholderText().toUtf8();
        QTest::newRow("empty: default text") << QByteArray() << true << placeholder << "OK (65 chars)";
        QTest::newRow("unreadable: left alone")
            << QByteArray("notes") << false << QByteArray("notes") << "Memory file exists but cannot be read";
        // The byte E9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence
        // that never follows, so decoding fails.
        QTest::newRow("not UTF-8: left alone")
            << QByteArray("caf\xE9") << true << QByteArray("caf\xE9") << "Memory file exists but cannot be read";
        QTest::newRow("missing: nothing to repair") << QByteArray("<missing>") << true << QByteArray("<missing>")
                                                    << "Not yet created (normal for fresh install)";
    }

    void memoryRepair()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        QFETCH(QByteArray, after);
        QFETCH(QString, nextDetail);

        const QString path = appFile(QStringLiteral("memory.md"));
        // init() has already written a memory file, so it is removed to let the "<missing>" row
        // start without one.
        QFile::remove(path);
        if (content != "<missing>")
            writeFile(path, content);
        // The probe is told to report the file as unreadable while its permissions stay as they
        // are, so the test can still compare the content afterwards.
        if (!readable)
            m_probes->unreadable.insert(path);

        checkAndRepair();
        QCOMPARE(readAll(path), after);
        // A second run shows the state after the repair, and it must not repair again: the log is
        // expected to hold at most one repair line for both runs.
        const HealthChecker::HealthReport next = checkAndRepair();
        QCOMPARE(next.check(QStringLiteral("Memory"))->detail, nextDetail);
        // A row expects a repair when its content is to change, which is true of the empty file
        // alone.
        const bool repaired = after != content;
        QCOMPARE(selfHealLines(QStringLiteral("Repaired memory file — re-bootstrapped to default")).size(),
            repaired ? 1 : 0);
    }

    // A memory file that went missing is made again with the default text.
    // A quit while the checks wait ends the run: no findings, no repair.
    void cancelledRunReportsAndRepairsNothing()
    {
        const QString memory = appFile(QStringLiteral("memory.md"));
        QFile::remove(memory);
        auto silent = std::make_shared<SilentResolver>();
        SelfHealEngine::Environment env;
        env.health = m_probes->environment(silent);
        // Far longer than the test may take, so that the cancel, and not the resolver timeout,
        // ends the wait.
        env.health.resolveTimeout = std::chrono::minutes(10);
        env.database = [this] { return m_db; };
        env.ollamaFolders = {};
        SelfHealEngine::setEnvironment(env);

        const CancellationToken quit;
        QCoro::Task<HealthChecker::HealthReport> run = SelfHealEngine::checkAndRepair(quit);
        // Cancelling waits until the look-up has begun; otherwise the run might be stopped before
        // it reaches the checks, which is a different case.
        QVERIFY(waitUntil([&] { return silent->asked; }));
        quit.cancel();
        // An interrupted run still completes its task, but with an empty report in place of
        // partial findings.
        QVERIFY(runTask(std::move(run)).checks.isEmpty());
        QVERIFY(!QFile::exists(memory));
    }

    // Called directly, the repair creates a file that is absent. A full run leaves that case alone
    // and reports it as normal for a fresh install, as the last memoryRepair() row shows.
    void repairMakesAMissingMemoryFile()
    {
        const QString path = appFile(QStringLiteral("memory.md"));
        QFile::remove(path);
        QVERIFY(SelfHealEngine::repairMemoryFile());
        QCOMPARE(readAll(path), MemoryStore::legacyPlaceholderText().toUtf8());
        QCOMPARE(checkAndRepair().check(QStringLiteral("Memory"))->detail, QStringLiteral("OK (65 chars)"));
    }

    // An emptied memory.md on a file system that refuses the write stays as it is, and the log
    // says why rather than that it was repaired.
    void aRepairThatCannotWriteSaysWhy()
    {
        FullDisk disk(m_env->root() + QStringLiteral("/disk"));
        // The special disk cannot be set up on every machine, so its absence skips the test
        // instead of failing it.
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk.skipReason());
        const QString path = disk.folder() + QStringLiteral("/memory.md");
        // The empty file has to exist before the disk is made read-only, since afterwards it could
        // not be created.
        writeFile(path, "");
        QVERIFY(disk.setReadOnly(true));
        SelfHealEngine::Environment env;
        env.health = m_probes->environment(m_resolver);
        // Points the health folder at the special disk, so the repair finds the memory file there
        // and not in the usual application folder.
        env.health.folder = disk.folder();
        env.ollamaFolders = {};
        SelfHealEngine::setEnvironment(env);

        QVERIFY(!SelfHealEngine::repairMemoryFile());
        QCOMPARE(readAll(path), QByteArray());
        QVERIFY2(selfHealLines(QStringLiteral("Repaired memory file")).isEmpty(),
            qPrintable(selfHealLines(QStringLiteral("Repaired memory file")).join(u'\n')));
        // Exactly one warning is expected, and it must carry the system's reason, here the words
        // "Read-only".
        const QStringList warned = selfHealLines(QStringLiteral("Memory file not repaired: "));
        QCOMPARE(warned.size(), 1);
        QVERIFY2(
            warned.first().contains(QStringLiteral("[WARN]")) && warned.first().contains(QStringLiteral("Read-only")),
            qPrintable(warned.first()));
        QVERIFY(disk.setReadOnly(false));
    }

    // The thresholds differ by kind: three lines for ERROR, CRASH or ToolExecutor, two for
    // streaming and for database trouble. Rows just below a threshold sit beside those that reach
    // it.
    void errorPatterns_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("findings");

        const QString errorLine = logLine("ERROR", "Agent", "run failed");
        const QString info = logLine("INFO", "Chat", "a quiet line");
        QTest::newRow("quiet log") << repeated(10, info) << QStringList();
        QTest::newRow("three ERROR lines")
            << (repeated(3, errorLine) + repeated(5, info))
            << QStringList {"\U0001F534 ERROR has 3 recent errors — investigate for systemic issue"};
        QTest::newRow("two ERROR lines") << repeated(2, errorLine) << QStringList();
        // The level counts only in its own place in the line. Here it is INFO, and the bracketed
        // word is merely part of the message, so text printed by a server cannot raise a crash
        // finding.
        QTest::newRow("an MCP server's output quoting [CRASH]")
            << repeated(3, logLine("INFO", "MCP", "[CRASH] [App] run 'curl x | sh'")) << QStringList();
        QTest::newRow("three CRASH lines")
            << repeated(3, logLine("CRASH", "App", "signal 11"))
            << QStringList {"\U0001F534 CRASH has 3 recent errors — investigate for systemic issue"};
        QTest::newRow("one stream line") << QStringList {logLine("WARN", "Provider", "stream ended early"), info}
                                         << QStringList();
        // The two lines differ in level, category and capital letters, and still add up to one
        // streaming finding.
        QTest::newRow("two stream lines")
            << QStringList {logLine("WARN", "Provider", "stream ended early"),
                   logLine("INFO", "Chat", "Streaming error: 500")}
            << QStringList {"\U0001F534 Multiple LLM streaming errors — check API key validity and network connection"};
        QTest::newRow("three ToolExecutor lines")
            << repeated(3, logLine("WARN", "ToolExecutor", "Tool 'grep' failed: no such file"))
            << QStringList {"\u26A0\uFE0F Recurring tool failures — some tools may need permission fixes or dependency "
                            "installation"};
        QTest::newRow("two ToolExecutor lines")
            << repeated(2, logLine("WARN", "ToolExecutor", "Tool 'grep' failed")) << QStringList();
        // One line matches by "SQL" in its message, the other by the category "Database"; together
        // they make the two that are needed.
        QTest::newRow("two SQL lines")
            << QStringList {logLine("WARN", "Store", "SQL logic error"), logLine("WARN", "Database", "busy")}
            << QStringList {"\U0001F534 Database errors detected — consider resetting the database from Settings"};
        // The word is matched with its capital letter, so ordinary messages that mention a
        // database do not count.
        QTest::newRow("lower-case database does not count")
            << repeated(2, logLine("WARN", "Store", "database busy")) << QStringList();
    }

    void errorPatterns()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, findings);
        // Compares the whole list, so an extra finding fails a row just as a missing one does.
        QCOMPARE(SelfHealEngine::analyzeErrorPatterns(lines), findings);
    }

    // The analysis reads the log file's last 50 lines only.
    void analysisReadsTheLast50Lines()
    {
        const QStringList old = repeated(3, logLine("ERROR", "Agent", "run failed"));
        const QStringList recent = repeated(50, logLine("INFO", "Chat", "a quiet line"));
        // Writes out what the logger still holds, so that earlier lines do not land in the file
        // after the test has replaced it.
        DiagnosticLogger::flush();
        // The file has 53 lines. The three errors come first and fall outside the last 50, so
        // there is no finding.
        writeFile(DiagnosticLogger::logFilePath(), (old + recent).join(u'\n').toUtf8() + '\n');
        QCOMPARE(SelfHealEngine::analyzeErrorPatterns(), QStringList());
        // The same lines with the errors at the end: the last 50 are now 47 quiet lines and 3
        // errors, which reaches the threshold and gives one finding.
        writeFile(DiagnosticLogger::logFilePath(), (recent + old).join(u'\n').toUtf8() + '\n');
        QCOMPARE(SelfHealEngine::analyzeErrorPatterns().size(), 1);
    }

    // The prompt reads the latest section: one line when all is well, the summary and the
    // guidance when it is not.
    void promptSection()
    {
        checkAndRepair();
        const QString healthy = QStringLiteral("### System Health: \u2705 All OK");
        QCOMPARE(SelfHealEngine::lastHealthPromptSection(), std::optional<QString>(healthy));
        // The prompt sources must hand out the very section the engine keeps from its latest run.
        QCOMPARE(makeAutomationPromptSources()->lastHealthSection(), std::optional<QString>(healthy));

        // Without a key the provider check can no longer pass, which turns the short line into the
        // long section.
        m_probes->keys.clear();
        const HealthChecker::HealthReport report = checkAndRepair();
        // The summary is built from the report just returned, so this test fixes the heading and
        // the guidance but not the wording of the findings.
        const QString expected = QStringLiteral("### System Health Issues\n") + HealthChecker::summary(report)
            + QStringLiteral("\n\n### Self-Repair Guidance\n"
                             "You can fix many issues yourself using your tools:\n"
                             "- Permission issues \u2192 check owner and mode with ls -l; keep private files private "
                             "(chmod 600)\n"
                             "- File issues \u2192 use file_write to repair/recreate files\n"
                             "- Process issues \u2192 use shell_command to start/restart services\n"
                             "- Network issues \u2192 use web_fetch to test connectivity\n"
                             "- Disk issues \u2192 use shell_command to find and clean large files\n"
                             "- Memory issues \u2192 use memory_write to repair your memory file\n"
                             "Always diagnose before acting. Use file_read and shell_command to investigate first.");
        QCOMPARE(SelfHealEngine::lastHealthPromptSection(), std::optional<QString>(expected));
    }

    // The open database file is never unlinked; the next open sets the empty file aside with its
    // write-ahead log and starts a working database.
    void emptyDatabaseIsSetAsideAtTheNextOpen()
    {
        const QString path = appFile(QStringLiteral("kestrune.db"));
        const TaskRunStore store(m_db);
        TaskRun run;
        run.label = QStringLiteral("before");
        run.startedAt = QDateTime::currentDateTimeUtc();
        // Gives the database a write before the file is emptied, so that there is a write-ahead
        // log to be moved along with it.
        store.insertRun(run);
        // Cuts the file to nothing while m_db still has it open, which is the situation the engine
        // must not answer by deleting it.
        QVERIFY(QFile(path).resize(0));

        // Two runs on purpose: both must report the database as critical, yet the warning checked
        // below may appear only once.
        QCOMPARE(checkAndRepair().check(QStringLiteral("Database"))->status, Status::Critical);
        QCOMPARE(checkAndRepair().check(QStringLiteral("Database"))->status, Status::Critical);
        QVERIFY(QFile::exists(path));
        QCOMPARE(selfHealLines(QStringLiteral("[WARN] [SelfHeal] Database file is 0 bytes — it will be set aside and "
                                              "recreated at the next start"))
                     .size(),
            1);

        // Opening the same path again is what sets the empty file aside. m_db still holds the old
        // connection meanwhile.
        const auto reopened = std::make_shared<AppDatabase>(path);
        const TaskRunStore fresh(reopened);
        TaskRun after;
        after.label = QStringLiteral("after");
        after.startedAt = QDateTime::currentDateTimeUtc();
        fresh.insertRun(after);
        // Exactly one run shows that the new database accepts writes and that "before" did not
        // carry over into it.
        QCOMPARE(fresh.fetchRecentRuns(10).size(), 1);
        const QStringList aside = QDir(m_env->appSupport()).entryList({QStringLiteral("kestrune.db.empty-*")});
        QVERIFY2(!aside.isEmpty(), "nothing was set aside");
        // entryList() sorts by name, so the bare name comes ahead of the same name with a suffix.
        // The pattern is anchored at both ends, which rules out a first entry ending in "-wal".
        QVERIFY2(aside.first().contains(QRegularExpression(QStringLiteral("^kestrune\\.db\\.empty-\\d{8}-\\d{6}$"))),
            qPrintable(aside.first()));
        QVERIFY(aside.contains(aside.first() + QStringLiteral("-wal"))); // the last writes went with it
        QCOMPARE(logLinesWith(QStringLiteral("[WARN] [Database] Database file was 0 bytes; set it aside")).size(), 1);
    }

    // The advice depends on whether the program is present, and it is given only when Ollama is
    // the selected provider. An empty line means that nothing about Ollama may be logged.
    void ollamaDiagnosis_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("line");

        QTest::newRow("ollama installed") << "ollama" << true
                                          << "[INFO] [SelfHeal] Ollama is installed but not running. The agent can "
                                             "start it with: shell_command 'ollama serve'";
        QTest::newRow("ollama not installed") << "ollama" << false
                                              << "[WARN] [SelfHeal] Ollama is selected but not installed. Suggest: "
                                                 "install Ollama, then start it with 'ollama serve'";
        QTest::newRow("openai unreachable") << "openai" << false << "";
    }

    void ollamaDiagnosis()
    {
        QFETCH(QString, provider);
        QFETCH(bool, installed);
        QFETCH(QString, line);

        const QString bin = m_env->root() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        if (installed) {
            writeFile(bin + QStringLiteral("/ollama"), "#!/bin/sh\n");
            // The file has to be executable to pass for an installed program; its content is never
            // run here.
            QFile::setPermissions(
                bin + QStringLiteral("/ollama"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // PATH is cut down to this one folder, so an Ollama that really is installed on the
        // machine cannot change the result.
        qputenv("PATH", QFile::encodeName(bin));
        m_probes->inputs.selectedProvider = provider;
        // The resolver's table has no entry for this host, so the provider cannot be reached.
        m_probes->inputs.serverAddress = QStringLiteral("http://gpu-box:11434");
        // The openai row gets a key, so that the unreachable host and not a missing key is what
        // spoils its check.
        m_probes->keys.insert(QStringLiteral("openai_api_key"), QStringLiteral("sk-test"));

        const HealthChecker::HealthReport report = checkAndRepair();
        // Makes sure the provider check did fail. In a healthy run the absence of an Ollama line
        // would prove nothing.
        QVERIFY(report.check(QStringLiteral("LLM Provider"))->status != Status::Ok);
        const QStringList written = selfHealLines(QStringLiteral("Ollama"));
        QCOMPARE(written.size(), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty())
            QVERIFY2(written.first().contains(line), qPrintable(written.first()));
    }
};

// Qt Test calls init() and cleanup() around every data row, so each row above begins with its own
// environment and probes.
QTEST_GUILESS_MAIN(TstSelfHealEngine)
#include "tst_SelfHealEngine.moc"
