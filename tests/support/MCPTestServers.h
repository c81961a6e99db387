#pragma once

#include <QString>
#include <QStringList>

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

} // namespace MCPTestServers

} // namespace kestrune::test
