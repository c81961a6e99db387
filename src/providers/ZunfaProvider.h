#pragma once

#include "core/ModelProvider.h"
#include "providers/ProviderStream.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <chrono>

namespace kestrune {

// The client of a Zunfa server: the chat-completions stream of an on-device model, served on
// the configured address. An immutable value without a key; the conversation is sent as in
// the Ollama client, under the small model's limits.
class ZunfaProvider : public ModelProvider {
public:
    // The on-device model's output limit and the longest system prompt it is sent.
    static constexpr int maxOutputTokens = 1024;
    static constexpr int maxSystemPromptLength = 6000; // user-perceived characters

    ZunfaProvider(QString id, QString displayName, QUrl baseURL,
        std::chrono::milliseconds idleTimeout = ProviderStream::defaultIdleTimeout);

    QString id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    QUrl baseURL() const { return m_baseURL; }

    ModelResponseStream stream(QList<Message> messages, std::optional<QString> systemPrompt,
        QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel = {}) override;

    ProviderRequest prepareRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens) const;
    static QJsonObject makeBody(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
        const QList<ToolDefinition> &tools, const QString &model, int maxTokens);

    static QJsonArray buildMessages(const QList<Message> &messages);
    // The Ollama tool form with each property's allowed values.
    static QJsonArray buildTools(const QList<ToolDefinition> &tools);

private:
    QString m_id;
    QString m_displayName;
    QUrl m_baseURL;
    std::chrono::milliseconds m_idleTimeout;
};

} // namespace kestrune
