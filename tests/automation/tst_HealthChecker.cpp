/*
 * Runs the health checker against a simulated machine and compares the findings, their suggested
 * fixes, the summary and the log lines. makeHealthy() first brings the probes and a real folder
 * into a state in which every check passes; a Setup then changes one condition, so an unexpected
 * finding can be traced to it. The checker reads the machine through an Environment built from the
 * probes, which it consults at each run. One test takes the default environment instead, inside a
 * private keyring session, and two more look at the time a run takes and at repeated runs.
 */
#include "automation/HealthChecker.h"
#include "core/AsyncStream.h"
#include "core/Delay.h"
#include "core/KeychainHelper.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "support/HealthProbes.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/ProviderFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace kestrune;
using namespace kestrune::test;
using Status = HealthChecker::Status;
using Setup = std::function<void(HealthProbes &, HealthChecker::Environment &)>;
// Qt Test stores column values as QVariant, which needs the types declared as metatypes. The macro
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(HealthChecker::Status)

namespace {

// A resolver that never answers until it is cancelled.
class SilentResolver : public HostResolver {
public:
    QCoro::Task<QList<QHostAddress>> resolve(QString host, CancellationToken cancel) override
    {
        // The stream serves as a signal only: no value is ever put into it, so next() stays
        // suspended until the stream is finished.
        AsyncStream<int> never;
        // The registration must be made before the wait and live through it, since cancelling is
        // the one thing that finishes the stream and lets the coroutine go on.
        CancellationRegistration registration(cancel, [never] { never.finish(); });
        co_await never.next();
        // A cancelled lookup ends like a failed one, by the exception for a host that was not
        // found.
        throw HostResolver::notFound();
    }
};

// The addresses come from a block reserved for documentation, so none belongs to a real server.
// Hosts left out here, such as api.groq.com and gpu-box, are the ones that rows expect not to
// resolve.
ScriptedHostResolver::Table publicHosts()
{
    return {{QStringLiteral("api.anthropic.com"), {QStringLiteral("192.0.2.1")}},
        {QStringLiteral("api.openai.com"), {QStringLiteral("192.0.2.2")}},
        {QStringLiteral("generativelanguage.googleapis.com"), {QStringLiteral("192.0.2.3")}},
        {QStringLiteral("api.fireworks.ai"), {QStringLiteral("192.0.2.4")}}};
}

// Every check ok: a database file, a key, a memory file, room on disk, a resolvable host and
// a running daemon.
void makeHealthy(HealthProbes &probes, const QString &folder)
{
    // The folder may not exist yet: one row of oneCheck_data() calls this for a second folder
    // below the usual one.
    QDir().mkpath(folder);
    // The content is no SQLite database. The healthy report still accepts it, so the check does
    // not depend on the file's format.
    writeFile(folder + QStringLiteral("/kestrune.db"), QByteArray(4096, 'x'));
    writeFile(folder + QStringLiteral("/memory.md"), "# Notes\nremember this");
    // No provider is selected here, so this key has to fit the provider that the probes start
    // with, which is anthropic.
    probes.keys.insert(QStringLiteral("anthropic_api_key"), QStringLiteral("sk-test"));
    probes.inputs.browser.daemonRunning = true;
}

// Replaces the whole key table, including the anthropic key from makeHealthy(). The arguments are
// captured by value because the Setup runs after the data function has returned.
Setup selected(const QString &provider, const QHash<QString, QString> &keys)
{
    return [=](HealthProbes &p, HealthChecker::Environment &) {
        p.inputs.selectedProvider = provider;
        p.keys = keys;
    };
}

// An absent number stands for free space that could not be determined, which is different from 0
// bytes.
Setup disk(std::optional<qint64> bytes)
{
    return [=](HealthProbes &p, HealthChecker::Environment &) { p.availableBytes = bytes; };
}

// Without bytes the file is only removed; with an empty array it exists and has 0 bytes. The
// checks report the two cases differently, for the database as well as the memory file.
Setup file(const QString &name, std::optional<QByteArray> bytes)
{
    return [=](HealthProbes &, HealthChecker::Environment &env) {
        const QString path = env.folder + u'/' + name;
        QFile::remove(path);
        if (bytes)
            writeFile(path, *bytes);
    };
}

// The path is marked in the probes and the file's permissions stay as they are. The file therefore
// still exists, and the row works for a root user too, whom permission bits would not stop.
Setup unreadable(const QString &name)
{
    return [=](HealthProbes &p, HealthChecker::Environment &env) { p.unreadable.insert(env.folder + u'/' + name); };
}

} // namespace

class TstHealthChecker : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        Delay::setScale(1.0);
    }
    void cleanup()
    {
        // The scale is shared by the whole process. A failing check leaves its test function at
        // once, so the value is put back here and not at the end of the test that changed it.
        Delay::setScale(1.0);
        m_env.reset();
    }

    void oneCheck_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("area");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("fix"); // "<folder>" stands for the application-support folder

        // Builds a key table with a single entry: key("groq") holds only groq_api_key.
        const auto key = [](const QString &provider) {
            return QHash<QString, QString> {{provider + QStringLiteral("_api_key"), QStringLiteral("k")}};
        };

        // 100 MB are 100 * 1048576 = 104857600 bytes. One byte less is critical and shown as 99,
        // because the number is rounded down.
        QTest::newRow("disk one byte under 100 MB") << disk(104857599) << "Disk Space" << Status::Critical
                                                    << "Only 99 MB remaining — app may fail to write data"
                                                    << "Free up disk space. The agent can help: shell_command "
                                                       "'du -sh ~/.cache/* | sort -rh | head -20'";
        QTest::newRow("disk exactly 100 MB")
            << disk(104857600) << "Disk Space" << Status::Warning << "100 MB remaining — getting low"
            << "Consider clearing caches and temporary files.";
        // 500 * 1048576 = 524288000 bytes is the first amount in this table without a warning; the
        // lower bound belongs to the healthy side.
        QTest::newRow("disk exactly 500 MB") << disk(524288000) << "Disk Space" << Status::Ok << "500 MB available"
                                             << "";
        // Free space that cannot be determined is no finding, so a failed query raises no false
        // alarm.
        QTest::newRow("disk unknown") << disk(std::nullopt) << "Disk Space" << Status::Ok << "Unable to determine"
                                      << "";

        // 201 KB are 201 * 1024 = 205824 bytes. This file is one byte short, so it is shown as 200
        // KB and passes, while the next row reaches 201 KB and warns.
        QTest::newRow("log 205823 bytes")
            << file("diagnostics.log", QByteArray(205823, 'l')) << "Diagnostic Log" << Status::Ok << "200 KB"
            << "";
        QTest::newRow("log 205824 bytes") << file("diagnostics.log", QByteArray(205824, 'l')) << "Diagnostic Log"
                                          << Status::Warning << "Log file is 201 KB — nearing rotation threshold"
                                          << "Log will auto-rotate at 256 KB. Can also clear from Settings.";
        QTest::newRow("no log") << file("diagnostics.log", std::nullopt) << "Diagnostic Log" << Status::Ok
                                << "No log file yet"
                                << "";

        // The count is in characters, not storage units: this emoji takes four bytes in UTF-8 and
        // two units in a QString, but counts as 1.
        QTest::newRow("memory one 4-byte emoji")
            << file("memory.md", QByteArray("\xF0\x9F\x98\x80")) << "Memory" << Status::Ok << "OK (1 chars)"
            << "";
        // A missing memory file is normal before first use. An empty one, in the next row, is a
        // warning because something must have created it.
        QTest::newRow("memory missing") << file("memory.md", std::nullopt) << "Memory" << Status::Ok
                                        << "Not yet created (normal for fresh install)"
                                        << "";
        QTest::newRow("memory empty") << file("memory.md", QByteArray()) << "Memory" << Status::Warning
                                      << "Memory file is empty — may have been corrupted"
                                      << "The agent can re-bootstrap it with memory_write.";
        QTest::newRow("memory unreadable")
            << unreadable("memory.md") << "Memory" << Status::Warning << "Memory file exists but cannot be read"
            << "Check file permissions on <folder>/memory.md";
        // The byte E9 at the end begins a UTF-8 sequence that never continues. Text that cannot be
        // decoded is reported just like a file that cannot be opened.
        QTest::newRow("memory not UTF-8") << file("memory.md", QByteArray("caf\xE9")) << "Memory" << Status::Warning
                                          << "Memory file exists but cannot be read"
                                          << "Check file permissions on <folder>/memory.md";

        QTest::newRow("database missing") << file("kestrune.db", std::nullopt) << "Database" << Status::Critical
                                          << "Database file not found at <folder>/kestrune.db"
                                          << "The app will create a new database on next launch. If data was lost, "
                                             "check for backups.";
        // An existing file of 0 bytes has its own message and fix, apart from the missing file
        // above, though both are critical.
        QTest::newRow("database 0 bytes") << file("kestrune.db", QByteArray()) << "Database" << Status::Critical
                                          << "Database file is 0 bytes (corrupted)"
                                          << "Restart Kestrune — the empty file will be set aside and a new database "
                                             "created.";
        // The folder holds an apostrophe and a blank. In the expected command the apostrophe
        // becomes '\'', which closes the quoted text, adds an escaped apostrophe and opens the
        // quotes again, so the shell still sees one path.
        QTest::newRow("database unreadable, path quoted for the shell")
            << Setup([](HealthProbes &p, HealthChecker::Environment &env) {
                   const QString folder = env.folder + QStringLiteral("/it's here");
                   makeHealthy(p, folder);
                   // The environment moves to the new folder only after makeHealthy() has filled
                   // it, so the unreadable database is the only thing wrong there.
                   env.folder = folder;
                   p.unreadable.insert(folder + QStringLiteral("/kestrune.db"));
               })
            << "Database" << Status::Critical << "Database file is not readable (permissions issue)"
            << "Run: chmod 600 '<folder>/it'\\''s here/kestrune.db'";

        QTest::newRow("gemini with its key") << selected("gemini", key("gemini")) << "API Keys" << Status::Ok << "OK"
                                             << "";
        // With no key at all nothing can be asked, which is critical. In the next row another
        // provider has a key, so switching would help and the finding is only a warning.
        QTest::newRow("gemini without any key") << selected("gemini", {}) << "API Keys" << Status::Critical
                                                << "No API key configured — the agent cannot communicate with any LLM"
                                                << "Open Settings and enter an Anthropic or OpenAI API key.";
        QTest::newRow("anthropic without its key, openai with")
            << selected("anthropic", key("openai")) << "API Keys" << Status::Warning
            << "Anthropic is selected but no API key is set"
            << "Open Settings and enter your Anthropic API key, or "
               "switch to a provider with a key.";
        QTest::newRow("openai without its key, groq with")
            << selected("openai", key("groq")) << "API Keys" << Status::Warning
            << "OpenAI is selected but no API key is set"
            << "Open Settings and enter your OpenAI API key, or switch to a provider with a key.";
        QTest::newRow("an empty key is none")
            << selected("anthropic", {{QStringLiteral("anthropic_api_key"), QString()}}) << "API Keys"
            << Status::Critical << "No API key configured — the agent cannot communicate with any LLM"
            << "Open Settings and enter an Anthropic or OpenAI API key.";
        // The key table is empty here as well, but a provider that needs no key passes the check.
        QTest::newRow("ollama needs no key") << selected("ollama", {}) << "API Keys" << Status::Ok << "OK"
                                             << "";

        // A local server's address resolves whether or not anything runs there: it is connected to.
        auto listening = std::make_shared<QTcpServer>();
        // No port is given, so the system picks a free one and the row does not depend on what
        // else runs on the machine.
        QVERIFY(listening->listen(QHostAddress::LocalHost));
        const QString live = QStringLiteral("http://127.0.0.1:%1").arg(listening->serverPort());
        // This address uses the name localhost and the next one the number, so both spellings meet
        // a port on which nothing listens.
        const QString dead = QStringLiteral("http://localhost:%1").arg(unusedLoopbackPort());
        const QString deadToo = QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort());
        // The third argument ties a listening server to the row. Rows run after this function has
        // returned, and the server would be closed by then if the Setup did not share its
        // ownership.
        auto at = [](const QString &provider, const QString &address, std::shared_ptr<QTcpServer> keep = {}) {
            return Setup([=](HealthProbes &p, HealthChecker::Environment &) {
                // A [=] capture copies only the variables that the body mentions. Without this
                // line the server would not be captured and would not stay open for the row.
                Q_UNUSED(keep);
                p.inputs.selectedProvider = provider;
                p.inputs.serverAddress = address;
            });
        };
        QTest::newRow("ollama with a server on its loopback port")
            << at("ollama", live, listening) << "LLM Provider" << Status::Ok << "ollama reachable"
            << "";
        // A server of the user's own that cannot be reached is a warning with advice on starting
        // it. A hosted provider that does not resolve, further down, is critical and points to the
        // internet connection.
        QTest::newRow("ollama with nothing listening on its loopback port")
            << at("ollama", dead) << "LLM Provider" << Status::Warning << "ollama endpoint unreachable at " + dead
            << "Ensure Ollama is running: shell_command 'ollama serve'";
        // An address that is not a URL gets a message and a fix of its own, since starting a
        // server would not help.
        QTest::newRow("ollamaURL that is not a URL") << Setup([](HealthProbes &p, HealthChecker::Environment &) {
            p.inputs.selectedProvider = QStringLiteral("ollama");
            p.inputs.serverAddress = QStringLiteral("not a url");
        }) << "LLM Provider" << Status::Warning << "ollama address is not a valid http:// or https:// URL: not a url"
                                                     << "Correct the server address in Settings > Model.";
        // gpu-box is a name, not a local address, so it goes to the resolver, whose table does not
        // have it.
        QTest::newRow("ollama on a host that does not resolve")
            << Setup([](HealthProbes &p, HealthChecker::Environment &) {
                   p.inputs.selectedProvider = QStringLiteral("ollama");
                   p.inputs.serverAddress = QStringLiteral("http://gpu-box:11434");
               })
            << "LLM Provider" << Status::Warning << "ollama endpoint unreachable at http://gpu-box:11434"
            << "Ensure Ollama is running: shell_command 'ollama serve'";
        // The empty table makes each lookup fail. The Setup replaces the resolver in the
        // environment and leaves the probes as they were.
        QTest::newRow("anthropic that does not resolve") << Setup([](HealthProbes &, HealthChecker::Environment &env) {
            env.resolver = std::make_shared<ScriptedHostResolver>(ScriptedHostResolver::Table());
        }) << "LLM Provider" << Status::Critical << "anthropic endpoint unreachable at https://api.anthropic.com"
                                                         << "Check your internet connection.";
        // Every provider of the registry is looked at, at the address its requests go to.
        QTest::newRow("gemini at its own endpoint")
            << selected("gemini", key("gemini")) << "LLM Provider" << Status::Ok << "gemini reachable"
            << "";
        QTest::newRow("fireworks at its host")
            << selected("fireworks", key("fireworks")) << "LLM Provider" << Status::Ok << "fireworks reachable"
            << "";
        // The message shows the whole base address with its path, while only the host part can be
        // looked up.
        QTest::newRow("groq that does not resolve")
            << selected("groq", key("groq")) << "LLM Provider" << Status::Critical
            << "groq endpoint unreachable at https://api.groq.com/openai"
            << "Check your internet connection.";
        QTest::newRow("zunfa with nothing listening on its loopback port")
            << at("zunfa", deadToo) << "LLM Provider" << Status::Warning << "zunfa endpoint unreachable at " + deadToo
            << "Ensure the Zunfa Local Server is running at " + deadToo
                + ", or correct its address in Settings > Model.";
        QTest::newRow("zunfa on a host that does not resolve")
            << Setup([](HealthProbes &p, HealthChecker::Environment &) {
                   p.inputs.selectedProvider = QStringLiteral("zunfa");
                   p.inputs.serverAddress = QStringLiteral("http://mac-mini:11435");
               })
            << "LLM Provider" << Status::Warning << "zunfa endpoint unreachable at http://mac-mini:11435"
            << "Ensure the Zunfa Local Server is running at http://mac-mini:11435, or correct its address in "
               "Settings > Model.";
        // The key belongs to a different provider, and the id is in no registry entry. The
        // reachability check then passes without looking anything up.
        QTest::newRow("an id no provider has")
            << selected("mystery", key("anthropic")) << "LLM Provider" << Status::Ok << "Unknown provider — skipped"
            << "";
        // The resolver knows no host, so a lookup made in spite of the missing choice would turn
        // this row critical.
        QTest::newRow("no provider chosen yet") << Setup([](HealthProbes &p, HealthChecker::Environment &env) {
            p.inputs.providerChosen = false;
            env.resolver = std::make_shared<ScriptedHostResolver>(ScriptedHostResolver::Table());
        }) << "LLM Provider" << Status::Ok << "No provider chosen yet — skipped"
                                                << "";

        // The first value says that Quillet was detected, the second that the daemon runs. Either
        // one is enough for the check to pass.
        QTest::newRow("quillet detected, daemon stopped") << Setup([](HealthProbes &p, HealthChecker::Environment &) {
            p.inputs.browser = {true, false};
        }) << "Browser Services" << Status::Ok << "Quillet connected on :8765 — full capabilities active"
                                                          << "";
        QTest::newRow("no browser service") << Setup([](HealthProbes &p, HealthChecker::Environment &) {
            p.inputs.browser = {false, false};
        }) << "Browser Services" << Status::Warning
                                            << "No browser daemon running — browser tool unavailable"
                                            << "Open Settings > Browser and start the daemon, or launch Quillet.";
        // The third value says whether the daemon is installed and is true when left out, as in
        // the row above. It changes only the advice, from starting the engine to installing it.
        QTest::newRow("no browser service, daemon not installed")
            << Setup([](HealthProbes &p, HealthChecker::Environment &) {
                   p.inputs.browser = {false, false, false};
               })
            << "Browser Services" << Status::Warning << "No browser daemon running — browser tool unavailable"
            << "Open Settings > Browser and install the browser engine, or launch Quillet.";

        // An empty Setup leaves the healthy state unchanged.
        QTest::newRow("accessibility") << Setup() << "Accessibility" << Status::Ok << "Not required on Linux"
                                       << "";
        QTest::newRow("full disk access") << Setup() << "Full Disk Access" << Status::Ok << "Not required on Linux"
                                          << "";
    }

    void oneCheck()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, area);
        QFETCH(Status, status);
        QFETCH(QString, detail);
        QFETCH(QString, fix);

        HealthProbes probes;
        makeHealthy(probes, AppConstants::appSupportDirectory());
        // The environment is built before the Setup runs, so later changes to the probes must
        // still reach it. It refers to the probes, which therefore have to outlive the run.
        HealthChecker::Environment env = probes.environment(std::make_shared<ScriptedHostResolver>(publicHosts()));
        // Calling an empty std::function throws, and the rows without a Setup rely on this test.
        if (setup)
            setup(probes, env);

        const HealthChecker::HealthReport report = runTask(HealthChecker::run(env));
        // The size and order of the report are checked in each row, so a new or moved check fails
        // everywhere until this list is brought up to date.
        QCOMPARE(report.checks.size(), 9);
        const QStringList areas {"Database", "API Keys", "Accessibility", "Full Disk Access", "Disk Space", "Memory",
            "Diagnostic Log", "LLM Provider", "Browser Services"};
        for (qsizetype i = 0; i < areas.size(); ++i)
            QCOMPARE(report.checks.at(i).area, areas.at(i));
        // now() is called a second time here, so the probes' clock has to stand still between the
        // run and this line.
        QCOMPARE(report.timestamp, env.now());

        const std::optional<HealthChecker::Check> check = report.check(area);
        // check() gives nothing for an unknown area; stopping here keeps a mistyped area in a row
        // from being dereferenced.
        QVERIFY(check);
        const QString folder = AppConstants::appSupportDirectory();
        QCOMPARE(check->detail, QString(detail).replace(QStringLiteral("<folder>"), folder));
        QCOMPARE(check->status, status);
        QCOMPARE(check->suggestedFix.value_or(QString()), QString(fix).replace(QStringLiteral("<folder>"), folder));
        // A fix is present exactly when the status is not Ok. The line above cannot tell an absent
        // fix from an empty one, so this is checked separately.
        QCOMPARE(check->suggestedFix.has_value(), status != Status::Ok);
    }

    // What counts as a server on this machine or the local network, connected to rather than
    // looked up; a name is looked up as before.
    void localHosts()
    {
        for (const char *host : {"localhost", "LOCALHOST", "ollama.localhost", "127.0.0.1", "127.8.9.1", "::1", "[::1]",
                 "::ffff:127.0.0.1", "10.1.2.3", "172.16.0.9", "172.31.255.1", "192.168.1.20", "::ffff:192.168.1.20",
                 "169.254.3.4", "fe80::1", "fd12:3456::1"})
            QVERIFY2(HealthChecker::isLocalHost(QString::fromLatin1(host)), host);
        for (const char *host : {"gpu-box", "localhost.example.com", "api.anthropic.com", "8.8.8.8", "172.32.0.1",
                 "192.169.0.1", "11.0.0.1", "2001:db8::1", "", "127.0.0.1.nip.io"})
            QVERIFY2(!HealthChecker::isLocalHost(QString::fromLatin1(host)), host);
    }

    // The summary lists findings with their fixes; a healthy report says so and logs nothing.
    void summaryAndLogLines()
    {
        HealthProbes probes;
        makeHealthy(probes, AppConstants::appSupportDirectory());
        const auto resolver = std::make_shared<ScriptedHostResolver>(publicHosts());

        HealthChecker::HealthReport report = runTask(HealthChecker::run(probes.environment(resolver)));
        QVERIFY(!HealthChecker::hasIssues(report));
        QCOMPARE(HealthChecker::summary(report), QStringLiteral("All systems healthy."));
        // Checks that pass write no line, so the log count further down belongs to the second run
        // alone.
        QCOMPARE(logLinesWith(QStringLiteral("[HealthCheck]")), QStringList());

        probes.availableBytes = 200 * 1048576;
        // Without keys the provider's host still resolves. The report has two findings and not
        // three, because reachability does not depend on a key.
        probes.keys.clear();
        report = runTask(HealthChecker::run(probes.environment(resolver)));
        QVERIFY(HealthChecker::hasCritical(report));
        QCOMPARE(HealthChecker::summary(report),
            QStringLiteral("\u274C API Keys: No API key configured — the agent cannot communicate with any LLM\n"
                           "   \u2192 Fix: Open Settings and enter an Anthropic or OpenAI API key.\n"
                           "\u26A0\uFE0F Disk Space: 200 MB remaining — getting low\n"
                           "   \u2192 Fix: Consider clearing caches and temporary files."));
        // A critical finding is written as ERROR and a warning as WARN, each in one line and
        // without its fix.
        const QStringList lines = logLinesWith(QStringLiteral("[HealthCheck]"));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).contains(QStringLiteral(
            "[ERROR] [HealthCheck] API Keys: No API key configured — the agent cannot communicate with any LLM")));
        QVERIFY(
            lines.at(1).contains(QStringLiteral("[WARN] [HealthCheck] Disk Space: 200 MB remaining — getting low")));
    }

    // A resolver that never answers gives up at the scaled time-out, and neither it nor a
    // keyring that blocks for half a second holds up the main thread.
    void slowProbesKeepTheMainThreadFree()
    {
        Delay::setScale(0.06); // 5 s → 300 ms
        HealthProbes probes;
        makeHealthy(probes, AppConstants::appSupportDirectory());
        // The keyring delay is real time and not scaled, so it outlasts the scaled 300 ms time-out
        // of the resolver.
        probes.keyDelayMs = 500;

        // Blocking would show as a gap of 300 ms or more in every attempt; a busy machine can
        // delay one tick by itself (a sanitized suite running side by side, by up to 100 ms),
        // so a gap under half the blocking one is looked for among three attempts.
        QList<qint64> gaps;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QElapsedTimer sinceTick;
            qint64 longestGap = 0;
            QTimer ticker;
            // Qt's default coarse timers may be off by some percent and are grouped with others;
            // the gaps measured here need millisecond accuracy.
            ticker.setTimerType(Qt::PreciseTimer);
            ticker.setInterval(1);
            // restart() returns the time since the previous tick. While the main thread is blocked
            // no tick is delivered, so the whole blockage shows up in the next one: a keyring read
            // of 500 ms on this thread would give a gap of about 500.
            QObject::connect(
                &ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
            sinceTick.start();
            ticker.start();

            QElapsedTimer wall;
            wall.start();
            const HealthChecker::HealthReport report
                = runTask(HealthChecker::run(probes.environment(std::make_shared<SilentResolver>())));
            const qint64 elapsed = wall.elapsed();
            ticker.stop();

            // Running into the time-out gives the same message as a host that does not resolve.
            QCOMPARE(report.check(QStringLiteral("LLM Provider"))->detail,
                QStringLiteral("anthropic endpoint unreachable at https://api.anthropic.com"));
            QCOMPARE(report.check(QStringLiteral("API Keys"))->status, Status::Ok);
            // The run has to wait for the slow keyring, hence at least 500 ms. The upper bound
            // lies well under the unscaled 5 s, so a time-out that ignores the scale fails here.
            QVERIFY2(elapsed >= 500 && elapsed < 2000, qPrintable(QString::number(elapsed)));
            gaps.append(longestGap);
            // One quiet attempt proves that nothing blocks, since a blocking probe would do so in
            // each attempt.
            if (longestGap < 150)
                return;
        }
        // Reached only after three attempts have each added a gap, so the three positions exist.
        QFAIL(qPrintable(QStringLiteral("longest main-thread gaps %1 ms")
                             .arg(QString::number(gaps.at(0)) + u'/' + QString::number(gaps.at(1)) + u'/'
                                 + QString::number(gaps.at(2)))));
    }

    // The real environment of a new user, offline, with a keyring of its own: the settings, the
    // Secret Service looked up from several threads at once, the home volume and real files.
    void newUserWithTheRealEnvironment()
    {
        // The test has two roles. Outside a private keyring it starts itself again inside one and
        // takes over the result; the checks below run only in that inner process.
        if (!PrivateKeyring::isInside()) {
            if (!PrivateKeyring::isAvailable())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                    QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));
            QByteArray output;
            // The name must be that of this slot, as it selects what the inner process runs. The
            // inner output is shown if that process fails.
            QVERIFY2(PrivateKeyring::run(QStringLiteral("newUserWithTheRealEnvironment"), &output), output.constData());
            return;
        }
        // Opening the database creates the file that the first report expects to find. The object
        // stays open while the checks look at it.
        AppDatabase database(appFile(QStringLiteral("kestrune.db")));
        MemoryStore::ensureMemoryFile();
        // Takes the place of the resolver in the default environment for as long as this object
        // lives. Its table is empty, so every lookup fails, but each one is recorded. It has to be
        // in place before the first run.
        ScriptedHostResolver::Installed offline {ScriptedHostResolver::Table()};

        HealthChecker::HealthReport report = runTask(HealthChecker::run(HealthChecker::defaultEnvironment()));
        QCOMPARE(report.check(QStringLiteral("Database"))->detail, QStringLiteral("OK"));
        QCOMPARE(report.check(QStringLiteral("Memory"))->detail, QStringLiteral("OK (65 chars)"));
        // The free space is that of the real machine, so either an amount or a finding is
        // accepted, but not the text for an unknown amount.
        QVERIFY(report.check(QStringLiteral("Disk Space"))->detail.endsWith(QStringLiteral(" MB available"))
            || report.check(QStringLiteral("Disk Space"))->status != Status::Ok);
        const QString summary = HealthChecker::summary(report);
        QVERIFY2(summary.startsWith(QStringLiteral(
                     "\u274C API Keys: No API key configured — the agent cannot communicate with any LLM\n")),
            qPrintable(summary));
        // Before onboarding no provider is chosen: no provider's address is looked up.
        QCOMPARE(
            report.check(QStringLiteral("LLM Provider"))->detail, QStringLiteral("No provider chosen yet — skipped"));
        QCOMPARE(offline.resolver().lookups(), QStringList());
        QVERIFY(summary.contains(
            QStringLiteral("\u26A0\uFE0F Browser Services: No browser daemon running — browser tool unavailable")));
        // The summary leaves out checks that passed, and on Linux this one does.
        QVERIFY(!summary.contains(QStringLiteral("Accessibility")));

        // Saving a key and choosing a provider is what onboarding leaves behind. From here on the
        // provider check has an address to look up.
        KeychainHelper::save(QStringLiteral("gemini_api_key"), QStringLiteral("g-test"));
        UserSettings::instance().setValue(QStringLiteral("selectedProvider"), QStringLiteral("gemini"));
        report = runTask(HealthChecker::run(HealthChecker::defaultEnvironment()));
        QCOMPARE(report.check(QStringLiteral("API Keys"))->status, Status::Ok);
        QCOMPARE(report.check(QStringLiteral("LLM Provider"))->detail,
            QStringLiteral("gemini endpoint unreachable at https://generativelanguage.googleapis.com"));
        // Only the chosen provider's host was asked for, and just once over the runs so far.
        QCOMPARE(offline.resolver().lookups(), QStringList {QStringLiteral("generativelanguage.googleapis.com")});

        // The local Zunfa server is connected to, at the address of its setting.
        QTcpServer zunfa;
        QVERIFY(zunfa.listen(QHostAddress::LocalHost));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(zunfa.serverPort());
        UserSettings::instance().setValue(QStringLiteral("selectedProvider"), QStringLiteral("zunfa"));
        // The address is read from the settings at each run, because every call of
        // defaultEnvironment() below starts afresh.
        UserSettings::instance().setValue(QStringLiteral("zunfaURL"), address);
        report = runTask(HealthChecker::run(HealthChecker::defaultEnvironment()));
        QCOMPARE(report.check(QStringLiteral("LLM Provider"))->detail, QStringLiteral("zunfa reachable"));
        QCOMPARE(report.check(QStringLiteral("LLM Provider"))->status, Status::Ok);
        // Stopped: unreachable, said at once (a refused connection), with where to look.
        zunfa.close();
        QElapsedTimer took;
        took.start();
        report = runTask(HealthChecker::run(HealthChecker::defaultEnvironment()));
        QCOMPARE(report.check(QStringLiteral("LLM Provider"))->detail, "zunfa endpoint unreachable at " + address);
        QCOMPARE(report.check(QStringLiteral("LLM Provider"))->status, Status::Warning);
        // The bound lies far below the 5 s time-out, so the refusal itself must have ended the
        // check.
        QVERIFY2(took.elapsed() < 1500, qPrintable(QString::number(took.elapsed())));
        // The list is the same as before the Zunfa runs: a numeric loopback address never goes
        // through the resolver.
        QCOMPARE(offline.resolver().lookups(), QStringList {QStringLiteral("generativelanguage.googleapis.com")});
    }

    // A lasting finding is written once, not at every run; a changed one is written again, and
    // its clearing is said once.
    void lastingFindingsAreLoggedOnce()
    {
        HealthProbes probes;
        makeHealthy(probes, AppConstants::appSupportDirectory());
        probes.inputs.browser = {false, false, false};
        // One environment serves all runs, unlike in the tests above, because the memory of
        // earlier findings is held by it. Changes made to the probes later are still seen.
        HealthChecker::Environment env = probes.environment(std::make_shared<ScriptedHostResolver>(publicHosts()));
        env.findingLog = std::make_shared<HealthChecker::FindingLog>();
        // Returns the whole log up to now and not only the lines of these runs, so the expected
        // sizes below add up from 1 to 5.
        const auto runs = [&](int count) {
            for (int i = 0; i < count; ++i)
                runTask(HealthChecker::run(env));
            return logLinesWith(QStringLiteral("[HealthCheck]"));
        };
        const QString browserWarning = QStringLiteral(
            "[WARN] [HealthCheck] Browser Services: No browser daemon running — browser tool unavailable");

        QStringList lines = runs(3);
        // Three runs with the same finding leave one line, written by the first.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).contains(browserWarning), qPrintable(lines.at(0)));

        probes.availableBytes = qint64(200) * 1048576;
        lines = runs(2);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(1).contains(QStringLiteral("[WARN] [HealthCheck] Disk Space: 200 MB remaining")));
        // The finding is still a warning about disk space, but its text goes from 200 MB to 150
        // MB. That counts as a change and is written again.
        probes.availableBytes = qint64(150) * 1048576;
        lines = runs(2);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(2).contains(QStringLiteral("[WARN] [HealthCheck] Disk Space: 150 MB remaining")));

        probes.inputs.browser.daemonRunning = true;
        lines = runs(2);
        // The disk warning still stands and is not repeated; the fourth line is the cleared
        // browser finding, written once over two runs.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.at(3).contains(QStringLiteral(
                     "[INFO] [HealthCheck] Browser Services: cleared — Built-in headless daemon running on :8766")),
            qPrintable(lines.at(3)));

        // Clearing also forgets the finding, so the same warning is written again when it returns,
        // even though its text matches the very first line.
        probes.inputs.browser.daemonRunning = false;
        lines = runs(2);
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines.at(4).contains(browserWarning));
    }
};

QTEST_GUILESS_MAIN(TstHealthChecker)
#include "tst_HealthChecker.moc"
