#pragma once

#include <QString>
#include <QByteArray>
#include <QStringList>
#include <sys/types.h>

namespace kestrune::test {

// Real MCP servers for the MCP tests: the npm servers scripts/setup installs into
// build/mcp-servers, and tests/data/mcp/fake-server.mjs. All are started through `node`.
namespace MCPTestServers {

// Empty when node can be found, else the reason to skip.
QString missingNode();
QString missingNpmServers();

QStringList everything(); // arguments after "node"
QStringList filesystem(const QString &root);
QStringList fake(const QString &mode);

// Lines of diagnostics.log (after a flush) that contain `needle`.
QStringList logLines(const QString &needle);

// The manager's records in diagnostics.log, each without its time and its source line.
QStringList managerLines();

// Writes a configuration (or any) file with `mode`, replacing what was there.
void writeFile(const QString &path, const QByteArray &contents, mode_t mode = 0600);

} // namespace MCPTestServers

} // namespace kestrune::test
