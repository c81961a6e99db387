#pragma once

#include "core/ModelProvider.h"
#include "core/Tool.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;
class AppState;

// What a chat window uses of the rest of the application. production() wires the real
// services; tests bring their own database, state and tool list.
struct ChatServices {
    std::shared_ptr<AppDatabase> database;
    // Holds the count of chat runs streaming now, shared by every window.
    AppState *appState = nullptr;
    // The provider for an id, or null; `reason` says why when the registry knows.
    std::function<ModelProviderPtr(const QString &providerId, QString *reason)> providerFor;
    // The tools of the connected MCP servers for one run.
    std::function<QCoro::Task<QList<ToolPtr>>()> mcpTools;
    // Tells every chat window that a conversation was titled.
    std::function<void(const QUuid &sessionId, const QString &title)> announceTitle;
    // Reads a provider's key (on the thread pool); unset reads the keychain.
    std::function<std::optional<QString>(const QString &account)> loadKey;

    static ChatServices production();
};

} // namespace kestrune
