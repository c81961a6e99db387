#include "providers/ZunfaProvider.h"

#include "core/Graphemes.h"
#include "providers/EndpointPath.h"
#include "providers/OllamaProvider.h"
#include "providers/ZunfaStreamReader.h"

#include <QJsonDocument>

namespace kestrune {

ZunfaProvider::ZunfaProvider(QString id, QString displayName, QUrl baseURL, std::chrono::milliseconds idleTimeout)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_baseURL(std::move(baseURL))
    , m_idleTimeout(idleTimeout)
{
}

ModelResponseStream ZunfaProvider::stream(QList<Message> messages, std::optional<QString> systemPrompt,
    QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel)
{
    ProviderStream::Options options {QStringLiteral("Zunfa"), m_idleTimeout};
    auto prepare = [self = *this, messages = std::move(messages), systemPrompt = std::move(systemPrompt),
                       tools = std::move(tools), model = std::move(model),
                       maxTokens] { return self.prepareRequest(messages, systemPrompt, tools, model, maxTokens); };
    return ProviderStream::start(std::move(options), std::move(prepare), std::move(cancel));
}

ProviderRequest ZunfaProvider::prepareRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    int maxTokens) const
{
    ProviderRequest prepared;
    prepared.request.setUrl(EndpointPath::appended(m_baseURL, QStringLiteral("v1/chat/completions")));
    prepared.request.setRawHeader("Content-Type", "application/json");
    prepared.body
        = QJsonDocument(makeBody(messages, systemPrompt, tools, model, maxTokens)).toJson(QJsonDocument::Compact);
    prepared.handler = std::make_unique<ZunfaStreamReader>();
    return prepared;
}

QJsonObject ZunfaProvider::makeBody(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
    const QList<ToolDefinition> &tools, const QString &model, int maxTokens)
{
    QJsonArray sent;
    if (systemPrompt && !systemPrompt->isEmpty()) {
        sent.append(QJsonObject {{QStringLiteral("role"), QStringLiteral("system")},
            {QStringLiteral("content"), Graphemes::prefix(*systemPrompt, maxSystemPromptLength)}});
    }
    for (const QJsonValue &message : buildMessages(messages))
        sent.append(message);
    QJsonObject body {
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), sent},
        {QStringLiteral("stream"), true},
        {QStringLiteral("max_tokens"), std::min(maxTokens, maxOutputTokens)},
    };
    if (!tools.isEmpty()) {
        body.insert(QStringLiteral("tools"), buildTools(tools));
        body.insert(QStringLiteral("tool_choice"), QStringLiteral("auto"));
    }
    return body;
}

QJsonArray ZunfaProvider::buildMessages(const QList<Message> &messages)
{
    return OllamaProvider::buildMessages(messages);
}

QJsonArray ZunfaProvider::buildTools(const QList<ToolDefinition> &tools)
{
    QJsonArray converted;
    for (const ToolDefinition &tool : tools)
        converted.append(OllamaProvider::toolObject(tool, true));
    return converted;
}

} // namespace kestrune
