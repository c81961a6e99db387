/*
 * Builds the POST for one turn: makeBody() shapes the JSON under the model's limits, and
 * prepareRequest() pairs it with the endpoint and a reader. Messages, tools and the request itself
 * are encoded by OllamaProvider's static helpers, so a change there also changes what this client
 * sends.
 */
#include "providers/ZunfaProvider.h"

#include "core/Graphemes.h"
#include "net/EndpointPath.h"
#include "providers/OllamaProvider.h"
#include "providers/ZunfaStreamReader.h"

namespace kestrune {

ZunfaProvider::ZunfaProvider(QString id, QString displayName, QUrl baseURL, std::chrono::milliseconds idleTimeout)
    : ProviderClient(
        QStringLiteral("Zunfa"), std::move(id), std::move(displayName), QString(), std::move(baseURL), idleTimeout)
{
    m_addressInSettings = true;
}

ProviderRequest ZunfaProvider::prepareRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    int maxTokens) const
{
    // The reader is new for each request because it holds one turn's usage, pending calls and
    // finish state.
    return OllamaProvider::jsonRequest(EndpointPath::appended(m_baseURL, QStringLiteral("v1/chat/completions")),
        makeBody(messages, systemPrompt, tools, model, maxTokens), std::make_unique<ZunfaStreamReader>());
}

QJsonObject ZunfaProvider::makeBody(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
    const QList<ToolDefinition> &tools, const QString &model, int maxTokens)
{
    std::optional<QString> system = systemPrompt;
    if (system)
        *system = Graphemes::prefix(*system, maxSystemPromptLength);
    // The cap only lowers: a maxTokens of 4096 is sent as 1024, one of 500 stays 500.
    QJsonObject body {
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), OllamaProvider::conversation(messages, system)},
        {QStringLiteral("stream"), true},
        {QStringLiteral("max_tokens"), std::min(maxTokens, maxOutputTokens)},
    };
    if (!tools.isEmpty()) {
        body.insert(QStringLiteral("tools"), OllamaProvider::buildTools(tools, true));
        body.insert(QStringLiteral("tool_choice"), QStringLiteral("auto"));
    }
    return body;
}

} // namespace kestrune
