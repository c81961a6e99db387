/*
 * Runs the manager's static config functions against real files in a throwaway application support
 * folder, so no server process is needed. Each test starts from an environment rebuilt by init(),
 * with the folder at mode 0700 and no mcp.json in it, and puts in place the one condition it is
 * about. The load tests compare both the decoded servers and the manager's log lines, since a
 * refused file and a missing one both give an empty map. Two tests change the process umask and
 * must put it back before their first check.
 */
#include "mcp/MCPManager.h"
#include "support/MCPTestServers.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

// The manager's reading of mcp.json before any server starts: the owner and mode checks, a
// file that does not decode, the file written on first launch, and the command checks.
class TstMCPConfigFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        QDir().mkpath(m_env->appSupport());
        ::chmod(QFile::encodeName(m_env->appSupport()).constData(), 0700);
        // The path depends on the environment just built, so it is set again for each test and
        // each data row.
        m_config = m_env->appSupport() + QStringLiteral("/mcp.json");
    }
    void cleanup() { m_env.reset(); }

    // "logged" is a fragment of the one line expected, and an empty one means that nothing may be
    // logged. %config, %folder and %uid stand for values known only when the row runs.
    void configFileTable_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("servers");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no file") << "none" << 0 << "";
        QTest::newRow("valid") << "valid" << 1 << "";
        QTest::newRow("broken JSON") << "broken" << 0
                                     << "[WARN] [MCPManager] mcp.json could not be decoded, no MCP server is started: ";
        // One wrong element in one server's args rejects the whole file, not just that server.
        QTest::newRow("args holds a number")
            << "numeric-args" << 0 << "could not be decoded, no MCP server is started: \"args\" of server 's'";
        QTest::newRow("group-writable file")
            << "file-0664" << 0
            << "[ERROR] [MCPManager] mcp.json can be changed by other users — refusing to "
               "load MCP config. Run: chmod go-w %config";
        QTest::newRow("world-writable folder") << "folder-0777" << 0 << "Run: chmod go-w %folder";
        QTest::newRow("symlink to an own file") << "symlink" << 1 << "";
        QTest::newRow("foreign owner")
            << "foreign" << 0
            << "[ERROR] [MCPManager] mcp.json is not owned by the current user — refusing to load "
               "MCP config. Expected owner UID %uid. Check %config.";
        QTest::newRow("a folder") << "folder" << 0 << "[WARN] [MCPManager] Cannot read %config: it is a folder";
    }
    void configFileTable()
    {
        QFETCH(QString, setup);
        QFETCH(int, servers);
        QFETCH(QString, logged);
        // Holds an unknown key at both levels, "ignored" and "other": the valid row still has to
        // give one server.
        const QByteArray valid = R"({"mcpServers":{"s":{"command":"node","ignored":1}},"other":true})";
        const QString folder = m_env->appSupport();
        if (setup == "valid" || setup == "file-0664" || setup == "folder-0777" || setup == "foreign")
            MCPTestServers::writeFile(m_config, valid, setup == "file-0664" ? 0664 : 0600);
        if (setup == "broken")
            MCPTestServers::writeFile(m_config, "{\"mcpServers\":");
        if (setup == "numeric-args")
            MCPTestServers::writeFile(m_config, R"({"mcpServers":{"s":{"command":"node","args":[1]}}})");
        if (setup == "folder-0777")
            ::chmod(QFile::encodeName(folder).constData(), 0777);
        if (setup == "symlink") {
            // The file lies outside the support folder and only the link is in it, so loading one
            // server shows that the link is followed.
            MCPTestServers::writeFile(m_env->root() + "/real.json", valid);
            QFile::link(m_env->root() + "/real.json", m_config);
        }
        if (setup == "folder")
            QDir().mkpath(m_config);
        if (setup == "foreign") {
            if (::getuid() != 0)
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("changing a file's owner needs root"));
            // The file was written above while still owned by root; giving it to another user id
            // is the last step before loading.
            QCOMPARE(::chown(QFile::encodeName(m_config).constData(), 65534, 65534), 0);
        }
        // The folder's mode goes back to 0700 right after the load and before any check, because a
        // failing QCOMPARE leaves the function at once.
        const QMap<QString, MCPServerConfig> config = MCPManager::loadConfig(m_config);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QCOMPARE(config.size(), servers);
        // Keys absent from the JSON come back as nullopt, not as empty values.
        if (servers)
            QCOMPARE(config.value("s"), (MCPServerConfig {"node", std::nullopt, std::nullopt}));
        logged.replace("%config", m_config).replace("%folder", folder).replace("%uid", QString::number(::getuid()));
        const QStringList lines = MCPTestServers::managerLines();
        // The count is exact: a refusal gives one line, and a missing or valid file is silent.
        QCOMPARE(lines.size(), logged.isEmpty() ? 0 : 1);
        // Compared as a fragment because a decoding message goes on after the text in the table.
        if (!logged.isEmpty())
            QVERIFY2(lines.first().contains(logged), qPrintable(lines.first()));
    }

    void ensureConfigFileWritesOnlyWhenMissing()
    {
        // Under this umask a file created with the usual 0666 would end up as 0664, the very mode
        // the loader refuses in the table above. The 0600 checked below therefore has to come from
        // ensureConfigFile itself.
        const mode_t previous = ::umask(002);
        MCPManager::ensureConfigFile(m_config);
        ::umask(previous);
        QFile file(m_config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(R"({"mcpServers":{}})"));
        QCOMPARE(file.size(), 17);
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(m_config).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // The written file must also pass the manager's own checks: an empty map alone could be a
        // refusal, so the log has to be empty too.
        QVERIFY(MCPManager::loadConfig(m_config).isEmpty());
        QVERIFY(MCPTestServers::managerLines().isEmpty());

        // Content that is not even JSON must survive the second call byte for byte, so a user's
        // broken file is not replaced by the default.
        MCPTestServers::writeFile(m_config, "not json at all");
        MCPManager::ensureConfigFile(m_config);
        QFile again(m_config);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), QByteArray("not json at all"));
    }

    void firstLaunchUnderAGroupUmask()
    {
        // A umask that leaves folders group-writable must not lock the user out of mcp.json.
        QDir(m_env->appSupport()).removeRecursively();
        const mode_t previous = ::umask(002);
        // Without an argument the default path is used. init() has already made the folder with
        // mode 0700, so only its removal above makes this call create it; a plain mkdir with 0777
        // would give 0775 here.
        MCPManager::ensureConfigFile();
        ::umask(previous);
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(m_env->appSupport()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(MCPManager::defaultConfigPath(), m_config);
        QCOMPARE(::stat(QFile::encodeName(m_config).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(MCPManager::loadConfig().isEmpty());
        QVERIFY(MCPTestServers::managerLines().isEmpty());
    }

    // An empty reason means that the command is accepted.
    void validateCommandTable_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "Command is empty";
        QTest::newRow("relative with ..") << "../bin/server"
                                          << "Command contains path traversal sequence '..': ../bin/server";
        // This path resolves to an existing executable, the one accepted further down, so the
        // refusal rests on the ".." alone.
        QTest::newRow("absolute with .., existing")
            << "/usr/../usr/bin/env"
            << "Command contains path traversal sequence '..': /usr/../usr/bin/env";
        QTest::newRow("missing absolute")
            << "/nonexistent/server"
            << "Absolute-path command does not exist or is not executable: /nonexistent/server";
        // Folders usually carry execute bits, so a test of those bits alone would let this one
        // through.
        QTest::newRow("a folder") << "/usr/bin"
                                  << "Absolute-path command does not exist or is not executable: /usr/bin";
        QTest::newRow("not executable") << "%plain"
                                        << "Absolute-path command does not exist or is not executable: %plain";
        QTest::newRow("absolute executable") << "/usr/bin/env"
                                             << "";
        // Only absolute paths have to exist: this name and "./run.sh" below pass although the test
        // creates neither.
        QTest::newRow("bare name") << "npx-free-server"
                                   << "";
        QTest::newRow("dot slash") << "./run.sh"
                                   << "";
        // A single blank does not count as empty.
        QTest::newRow("one blank") << " "
                                   << "";
    }
    void validateCommandTable()
    {
        QFETCH(QString, command);
        QFETCH(QString, reason);
        const QString plain = m_env->root() + QStringLiteral("/plain.txt");
        // The script has a valid first line but mode 0644, so the missing execute bit is what gets
        // it refused.
        MCPTestServers::writeFile(plain, "#!/bin/sh\n", 0644);
        command.replace("%plain", plain);
        reason.replace("%plain", plain);
        // An accepted command yields no value, which becomes an empty string here and so equals
        // the table's "".
        QCOMPARE(MCPManager::validateCommand(command).value_or(QString()), reason);
    }

private:
    // Optional so that init() can build a fresh environment and cleanup() can destroy it between
    // tests, while the test object itself lives on.
    std::optional<TestEnvironment> m_env;
    QString m_config;
};

QTEST_GUILESS_MAIN(TstMCPConfigFile)
#include "tst_MCPConfigFile.moc"
