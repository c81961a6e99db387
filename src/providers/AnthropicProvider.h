#pragma once

#include "core/ModelProvider.h"
#include "providers/AnthropicWireFormat.h"
#include "providers/ProviderStream.h"

#include <QUrl>
#include <chrono>

namespace kestrune {

// The client of the Anthropic messages API. An immutable value: the registry builds it with the
// key from the keychain and the endpoint; it never reads settings itself. Each stream() call is
// one streamed request with its own reader state, so one value serves any number of calls.
class AnthropicProvider : public ModelProvider {
public:
    AnthropicProvider(QString id, QString displayName, QString apiKey, QUrl baseURL,
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QString id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    QString apiKey() const { return m_apiKey; }
    QUrl baseURL() const { return m_baseURL; }
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }

    ModelResponseStream stream(QList<Message> messages, std::optional<QString> systemPrompt,
        QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel = {}) override;

    // The request of one call: headers, path and body. Throws noAPIKey for an empty key.
    ProviderRequest prepareRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;

    static AnthropicRequest makeRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens);
    static QList<AnthropicMessage> convertMessages(const QList<Message> &messages);
    // One block of an assistant message: text and tool uses are sent, the rest is not.
    static std::optional<AnthropicContentBlock> convertContentBlock(const ContentBlock &block);
    // Nothing for an empty list, so the request carries no "tools" key.
    static std::optional<QList<AnthropicTool>> convertTools(const QList<ToolDefinition> &tools);

private:
    QString m_id;
    QString m_displayName;
    QString m_apiKey;
    QUrl m_baseURL;
    std::chrono::milliseconds m_idleTimeout;
};

} // namespace kestrune
