/*
 * Gives tests the arguments for starting MCP servers under node, the reason when one cannot be
 * started, and the log lines they leave. The missing… functions return an empty string when all is
 * there, so a test can skip with the text otherwise.
 */
#include "support/MCPTestServers.h"

#include "core/DiagnosticLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <sys/stat.h>

namespace kestrune::test::MCPTestServers {

namespace {

QString npmServer(const QString &package)
{
    return QStringLiteral(KESTRUNE_SOURCE_DIR "/build/mcp-servers/node_modules/@modelcontextprotocol/") + package
        + QStringLiteral("/dist/index.js");
}

} // namespace

QString missingNode()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not installed (scripts/setup installs it)");
    return {};
}

QString missingNpmServers()
{
    // Node is checked first, since the packages are of no use without it.
    if (QString why = missingNode(); !why.isEmpty())
        return why;
    if (!QFileInfo::exists(npmServer(QStringLiteral("server-everything"))))
        return QStringLiteral("the npm MCP servers are not installed in build/mcp-servers (run scripts/setup)");
    return {};
}

QStringList everything()
{
    return {npmServer(QStringLiteral("server-everything")), QStringLiteral("stdio")};
}

QStringList filesystem(const QString &root)
{
    return {npmServer(QStringLiteral("server-filesystem")), root};
}

QStringList fake(const QString &mode)
{
    return {QStringLiteral(KESTRUNE_TEST_DATA_DIR "/mcp/fake-server.mjs"), mode};
}

QStringList logLines(const QString &needle)
{
    // Lines still queued would be missed without the flush.
    DiagnosticLogger::flush();
    QStringList found;
    for (const QString &line : DiagnosticLogger::recentLines(100000)) {
        if (line.contains(needle))
            found.append(line);
    }
    return found;
}

QStringList managerLines()
{
    QStringList lines;
    for (const QString &line : logLines(QStringLiteral("[MCPManager] "))) {
        // Cuts away what comes before the manager's tag and after the message: "x [info]
        // [MCPManager] ready  (y)" becomes "[MCPManager] ready".
        const qsizetype start = line.indexOf(QLatin1String("] ["));
        lines.append(line.mid(start + 2).section(QLatin1String("  ("), 0, 0));
    }
    return lines;
}

// The mode is set after writing, so it may lack write permission, and chmod applies it without the
// umask.
void writeFile(const QString &path, const QByteArray &contents, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace kestrune::test::MCPTestServers
