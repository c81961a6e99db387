/*
 * Bundles the application's shared singletons for a chat: the database and state are fetched when
 * the bundle is made, while the provider, tools and title functions reach theirs at each call.
 */
#include "chat/ChatServices.h"

#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "mcp/MCPManager.h"
#include "persistence/AppDatabase.h"
#include "providers/ProviderRegistry.h"

namespace kestrune {

namespace {

// Awaits nothing; it is a coroutine only to fit the type of `mcpTools`.
QCoro::Task<QList<ToolPtr>> connectedMcpTools()
{
    co_return MCPManager::shared().allTools();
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
    services.mcpTools = connectedMcpTools;
    services.announceTitle = [](const QUuid &sessionId, const QString &title) {
        const QVariantMap userInfo {
            {QStringLiteral("sessionId"), QVariant::fromValue(sessionId)}, {QStringLiteral("title"), title}};
        NotificationCenter::defaultCenter().post(NotificationCenter::sessionTitleChanged, {}, userInfo);
    };
    // `loadKey` stays unset, so keys come from the keychain.
    return services;
}

} // namespace kestrune
