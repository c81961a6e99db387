#pragma once

#include "core/Tool.h"
#include "mcp/MCPServerConfig.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <chrono>
#include <memory>

namespace kestrune {

class MCPStdioClient;

// Owns the process's MCP clients: connects the servers of mcp.json at launch, hands their
// tools to every agent run and stops every server at quit. Main thread only.
class MCPManager : public QObject {
    Q_OBJECT
public:
    // How long disconnectAll() lets servers end after SIGTERM before their supervisors kill them.
    static constexpr std::chrono::milliseconds defaultDisconnectGrace {1500};

    explicit MCPManager(QString configPath, std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(30000),
        std::chrono::milliseconds disconnectGrace = defaultDisconnectGrace, QObject *parent = nullptr);
    ~MCPManager() override;

    // The application's manager, over mcp.json in the application-support folder.
    static MCPManager &shared();
    static QString defaultConfigPath();

    // Writes {"mcpServers":{}} when no file exists at `path`; never changes an existing one.
    static void ensureConfigFile(const QString &path = defaultConfigPath());
    // The configured servers; empty when the file is missing, refused or not decodable (each
    // refusal and decoding error is logged once per call).
    static QMap<QString, MCPServerConfig> loadConfig(const QString &path = defaultConfigPath());
    static std::optional<QString> validateCommand(const QString &command)
    {
        return MCPServerConfig::validateCommand(command);
    }

    // Connects every configured server, one after another in name order. Never throws.
    QCoro::Task<void> connectAll();
    // Stops every server, the one connecting too: closes each one's input, asks every
    // supervisor at once to end its tree within the grace, and waits for them all. Needs no
    // event loop (it runs while the application quits) and returns within the grace plus a
    // moment. connectAll() starts no server after it.
    void disconnectAll();
    // The tools of every server whose output has not ended, built afresh at each call.
    QList<ToolPtr> allTools() const;

    QStringList connectedServers() const { return m_clients.keys(); }

private:
    void logStderr(const QString &serverName, const MCPStdioClient &client) const;

    QString m_configPath;
    std::chrono::milliseconds m_requestTimeout;
    std::chrono::milliseconds m_disconnectGrace;
    QMap<QString, std::shared_ptr<MCPStdioClient>> m_clients;
    // The server connectAll() waits for, until it is connected or has failed.
    std::shared_ptr<MCPStdioClient> m_connecting;
    bool m_closed = false;
};

} // namespace kestrune
