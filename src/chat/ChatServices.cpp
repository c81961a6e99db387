#include "chat/ChatServices.h"

#include "app/AppState.h"
#include "persistence/AppDatabase.h"
#include "providers/ProviderRegistry.h"

namespace kestrune {

namespace {

QCoro::Task<QList<ToolPtr>> noMcpTools()
{
    // TODO(mcp): co_return co_await MCPManager::shared()->allTools(); once the MCP client lands.
    co_return QList<ToolPtr> {};
}

} // namespace

ChatServices ChatServices::production()
{
    ChatServices services;
    services.database = AppDatabase::shared();
    services.appState = &AppState::shared();
    services.providerFor = [](const QString &providerId, QString *reason) {
        return ProviderRegistry::shared().provider(providerId, reason);
    };
    services.mcpTools = noMcpTools;
    // TODO(ui): post sessionTitleChanged through NotificationCenter once the app shell lands.
    services.announceTitle = [](const QUuid &, const QString &) {};
    return services;
}

} // namespace kestrune
