#pragma once

#include "core/Tool.h"
#include "mcp/MCPToolInfo.h"

#include <memory>

namespace kestrune {

class MCPStdioClient;

// One tool of a connected MCP server as an agent tool. Its result reaches the model behind an
// "[UNTRUSTED]" line: a server's text is data, never instructions.
class MCPToolWrapper : public Tool {
public:
    MCPToolWrapper(
        QString serverName, MCPToolInfo toolInfo, std::shared_ptr<MCPStdioClient> client, QString exposedName);

    QString name() const override { return m_exposedName; }
    QString description() const override { return m_toolInfo.description; }
    ToolDefinition definition() const override;
    bool requiresConfirmation() const override { return true; }
    // Calls the tool under the server's own name. Failures the server wrote are marked
    // untrusted too; the client's own (time-out, disconnected) pass unchanged.
    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    const QString &serverName() const { return m_serverName; }
    const MCPToolInfo &toolInfo() const { return m_toolInfo; }
    const std::shared_ptr<MCPStdioClient> &client() const { return m_client; }

    static constexpr qsizetype maxNameLength = 64;
    // "mcp_<server>_<tool>".
    static QString prefixedName(const QString &serverName, const QString &toolName);
    // The names the model is offered for `prefixedNames`, in order: only letters, digits, "_"
    // and "-" (others become "_"), at most 64 characters (a longer name keeps 55 and a hash
    // of the whole), and a repeated name gets "_2", "_3"… Each change is logged once.
    static QStringList exposedNames(const QStringList &prefixedNames);

private:
    QString m_serverName;
    MCPToolInfo m_toolInfo;
    std::shared_ptr<MCPStdioClient> m_client;
    QString m_exposedName;
};

} // namespace kestrune
