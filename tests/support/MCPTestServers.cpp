#include "support/MCPTestServers.h"

#include "core/DiagnosticLogger.h"

#include <QFileInfo>
#include <QStandardPaths>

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
    DiagnosticLogger::flush();
    QStringList found;
    for (const QString &line : DiagnosticLogger::recentLines(100000)) {
        if (line.contains(needle))
            found.append(line);
    }
    return found;
}

} // namespace kestrune::test::MCPTestServers
