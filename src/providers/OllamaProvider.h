#pragma once

#include "core/ModelProvider.h"
#include "providers/ProviderStream.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <chrono>

namespace kestrune {

// The client of a local Ollama server's chat stream. An immutable value: the registry builds it
// with the validated server address; it holds no key and sends none. Each stream() call is one
// request with its own reader state.
class OllamaProvider : public ModelProvider {
public:
    OllamaProvider(QString id, QString displayName, QUrl baseURL,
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

    // The conversation as plain role/content objects. The server gets texts only: images,
    // earlier tool calls and system messages are left out, and each tool result is its own
    // message of role "tool".
    static QJsonArray buildMessages(const QList<Message> &messages);
    static QJsonArray buildTools(const QList<ToolDefinition> &tools);
    // One tool in the function form; `withAllowedValues` adds each property's "enum".
    static QJsonObject toolObject(const ToolDefinition &tool, bool withAllowedValues = false);

private:
    QString m_id;
    QString m_displayName;
    QUrl m_baseURL;
    std::chrono::milliseconds m_idleTimeout;
};

} // namespace kestrune
