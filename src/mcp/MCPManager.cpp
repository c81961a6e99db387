/*
 * Turns the config file into running clients and their tools. connectAll() starts the servers one
 * at a time; a client that connects moves from m_connecting to m_clients, where allTools() finds
 * it, and one that fails is logged and skipped without stopping the rest. m_closed is set by
 * disconnectAll() and the destructor and never cleared. connectAll() tests it before each launch
 * and after each wait, because it can resume after either has run.
 */
#include "mcp/MCPManager.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogSecrets.h"
#include "core/DiagnosticLogger.h"
#include "core/OwnedConfigFile.h"
#include "mcp/MCPStdioClient.h"
#include "mcp/MCPToolWrapper.h"

#include <QPointer>
#include <unistd.h>
#include <utility>

namespace kestrune {

namespace {

const QString logCategory = QStringLiteral("MCPManager");
constexpr int stderrLines = 10;
constexpr qsizetype stderrCharacters = 2000;

} // namespace

MCPManager::MCPManager(QString configPath, std::chrono::milliseconds requestTimeout,
    std::chrono::milliseconds disconnectGrace, QObject *parent)
    : QObject(parent)
    , m_configPath(std::move(configPath))
    , m_requestTimeout(requestTimeout)
    , m_disconnectGrace(disconnectGrace)
{
}

MCPManager::~MCPManager()
{
    // A connectAll() that resumes in here must not start the next server.
    m_closed = true;
    if (m_connecting)
        m_connecting->disconnect();
    for (const auto &client : std::as_const(m_clients))
        client->disconnect();
}

MCPManager &MCPManager::shared()
{
    // Never destroyed: its servers are stopped by disconnectAll() at quit.
    static MCPManager *manager = new MCPManager(defaultConfigPath());
    return *manager;
}

QString MCPManager::defaultConfigPath()
{
    return AppConstants::appSupportDirectory() + QStringLiteral("/mcp.json");
}

void MCPManager::ensureConfigFile(const QString &path)
{
    // A file that cannot be made reads as no servers, and the next launch tries again.
    static_cast<void>(OwnedConfigFile::ensureExists(path, QByteArrayLiteral("{\"mcpServers\":{}}")));
}

QMap<QString, MCPServerConfig> MCPManager::loadConfig(const QString &path)
{
    const OwnedConfigRead read = OwnedConfigFile::read(path);
    switch (read.status) {
    // A missing file is an ordinary state and logs nothing, unlike the refusals below.
    case OwnedConfigRead::Status::Missing:
        return {};
    // The file names commands that run with this user's rights, so a file that others own or can
    // change is refused as a whole.
    case OwnedConfigRead::Status::NotOwned:
        DiagnosticLogger::error(logCategory,
            QStringLiteral(
                "mcp.json is not owned by the current user — refusing to load MCP config. Expected owner UID "
                "%1. Check %2.")
                .arg(::getuid())
                .arg(path));
        return {};
    case OwnedConfigRead::Status::FolderNotOwned:
        DiagnosticLogger::error(logCategory,
            QStringLiteral("mcp.json lies in a folder owned by another user (UID %1) — refusing to load MCP config. "
                           "Check %2.")
                .arg(read.ownerUid)
                .arg(read.path));
        return {};
    case OwnedConfigRead::Status::GroupOrWorldWritable:
        DiagnosticLogger::error(logCategory,
            QStringLiteral("mcp.json can be changed by other users — refusing to load MCP config. Run: chmod go-w %1")
                .arg(read.path));
        return {};
    case OwnedConfigRead::Status::NotRegularFile:
    case OwnedConfigRead::Status::TooLarge:
    case OwnedConfigRead::Status::ReadFailed:
        DiagnosticLogger::warn(logCategory, QStringLiteral("Cannot read %1: %2").arg(path, read.errorText));
        return {};
    case OwnedConfigRead::Status::Ok:
        break;
    }
    QString error;
    // Decoding fails as a whole, so one malformed entry leaves no server started.
    std::optional<QMap<QString, MCPServerConfig>> servers = MCPServerConfig::decodeFile(read.contents, &error);
    if (!servers) {
        DiagnosticLogger::warn(
            logCategory, QStringLiteral("mcp.json could not be decoded, no MCP server is started: %1").arg(error));
        return {};
    }
    return *servers;
}

void MCPManager::logStderr(const QString &serverName, const MCPStdioClient &client) const
{
    QString text = DiagnosticLogger::scrubbedLastLines(client.stderrTail(), stderrLines);
    if (text.isEmpty())
        return;
    // Cuts from the front to keep the newest output: a text of 2500 characters loses its first
    // 500.
    if (text.size() > stderrCharacters)
        text = text.right(stderrCharacters);
    DiagnosticLogger::warn(logCategory, QStringLiteral("MCP server '%1' stderr: %2").arg(serverName, text));
}

QCoro::Task<void> MCPManager::connectAll()
{
    // Turns null when the manager is destroyed during a wait, which `this` cannot show.
    QPointer<MCPManager> self(this);
    // The map lives in the coroutine's own frame, so the iterator stays valid across every wait,
    // even if the file changes meanwhile.
    const QMap<QString, MCPServerConfig> servers = loadConfig(m_configPath);
    for (auto it = servers.begin(); it != servers.end() && !m_closed; ++it) {
        const QString name = it.key();
        const MCPServerConfig config = it.value();
        if (const std::optional<QString> reason = validateCommand(config.command)) {
            DiagnosticLogger::error(
                logCategory, QStringLiteral("Refusing to launch MCP server '%1': %2").arg(name, *reason));
            continue;
        }
        auto client = std::make_shared<MCPStdioClient>(
            name, config.command, config.args.value_or(QStringList()), config.env, m_requestTimeout);
        std::exception_ptr failure;
        // Lets disconnectAll() and the destructor reach a server that is still connecting and not
        // yet in m_clients.
        m_connecting = client;
        try {
            co_await client->connect();
        } catch (...) {
            // Only stored here, so that success and failure both pass the checks for a destroyed
            // or closed manager first. A server stopped by the quit is then not logged as a failed
            // connection.
            failure = std::current_exception();
        }
        // Must come before any use of a member: with the manager gone, only the coroutine's locals
        // are valid. `client` is one of them and keeps the process handle alive for this call.
        if (!self) {
            client->disconnect();
            co_return;
        }
        m_connecting.reset();
        if (m_closed) {
            client->disconnect(m_disconnectGrace); // stopped by the quit, which waits for it
            co_return;
        }
        if (failure) {
            DiagnosticLogger::error(logCategory,
                QStringLiteral("Failed to connect to MCP server '%1': %2").arg(name, describeException(failure)));
            logStderr(name, *client);
            client->disconnect(); // a half-started server must not run on unowned
            continue;
        }
        // Names are unique within one run, so this finds a client only when an earlier
        // connectAll() has connected the same name.
        if (const auto replaced = m_clients.value(name))
            replaced->disconnect();
        m_clients.insert(name, client);
        // The connection belongs to the client itself, so capturing a shared_ptr would make the
        // client keep itself alive. With the weak one, lock() gives null once the last owner has
        // let go.
        std::weak_ptr<MCPStdioClient> weak = client;
        QObject::connect(client.get(), &MCPStdioClient::streamEnded, this, [this, name, weak] {
            if (const auto ended = weak.lock())
                logStderr(name, *ended);
        });
        DiagnosticLogger::info(logCategory,
            QStringLiteral("Connected to MCP server '%1' — %2 tools").arg(name).arg(client->tools().size()));
    }
}

void MCPManager::disconnectAll()
{
    m_closed = true;
    // Every server's supervisor is asked at once, then all are waited for together, polled:
    // at quit there is no event loop to deliver a timer. A server still in its handshake is
    // stopped with them; its connect() fails, and nothing is logged of it.
    if (const auto connecting = std::exchange(m_connecting, nullptr))
        connecting->disconnect(m_disconnectGrace);
    for (const auto &client : std::as_const(m_clients))
        client->disconnect(m_disconnectGrace);
    MCPStdioClient::finishStoppingNow();
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it)
        DiagnosticLogger::info(logCategory, QStringLiteral("Disconnected MCP server '%1'").arg(it.key()));
    // Afterwards allTools() returns an empty list, and a second call has nothing left to stop or
    // log.
    m_clients.clear();
}

QList<ToolPtr> MCPManager::allTools() const
{
    QStringList prefixed;
    // Runs parallel to `prefixed`, index by index. The pointers need tools() to return a reference
    // to a list that stays unchanged until the last loop has used them.
    QList<std::pair<std::shared_ptr<MCPStdioClient>, const MCPToolInfo *>> entries;
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        // A client whose server has ended stays in m_clients, as the streamEnded handler only
        // logs, so it is filtered out here.
        if (!it.value()->isConnected())
            continue;
        for (const MCPToolInfo &tool : it.value()->tools()) {
            prefixed.append(MCPToolWrapper::prefixedName(it.key(), tool.name));
            entries.append({it.value(), &tool});
        }
    }
    // Gets the names of all servers in one list rather than one by one. The result is read by the
    // index of `entries`, so it must hold one name per input, in the same order.
    const QStringList names = MCPToolWrapper::exposedNames(prefixed);
    QList<ToolPtr> tools;
    tools.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto &[client, tool] = entries.at(i);
        tools.append(std::make_shared<MCPToolWrapper>(client->serverName(), *tool, client, names.at(i)));
    }
    return tools;
}

} // namespace kestrune
