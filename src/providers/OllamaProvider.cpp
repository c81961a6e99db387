#include "providers/OllamaProvider.h"

#include "providers/EndpointPath.h"
#include "providers/OllamaStreamReader.h"

#include <QJsonDocument>

namespace kestrune {

namespace {

QJsonObject roleAndContent(const QString &role, const QString &content)
{
    return QJsonObject {{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

QString joinedTexts(const QList<ContentBlock> &content)
{
    QStringList texts;
    for (const ContentBlock &block : content) {
        if (const auto *text = std::get_if<TextBlock>(&block))
            texts.append(text->text);
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace

OllamaProvider::OllamaProvider(QString id, QString displayName, QUrl baseURL, std::chrono::milliseconds idleTimeout)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_baseURL(std::move(baseURL))
    , m_idleTimeout(idleTimeout)
{
}

ModelResponseStream OllamaProvider::stream(QList<Message> messages, std::optional<QString> systemPrompt,
    QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel)
{
    ProviderStream::Options options {QStringLiteral("Ollama"), m_idleTimeout};
    auto prepare = [self = *this, messages = std::move(messages), systemPrompt = std::move(systemPrompt),
                       tools = std::move(tools), model = std::move(model),
                       maxTokens] { return self.prepareRequest(messages, systemPrompt, tools, model, maxTokens); };
    return ProviderStream::start(std::move(options), std::move(prepare), std::move(cancel));
}

ProviderRequest OllamaProvider::prepareRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    int maxTokens) const
{
    ProviderRequest prepared;
    prepared.request.setUrl(EndpointPath::appended(m_baseURL, QStringLiteral("api/chat")));
    prepared.request.setRawHeader("Content-Type", "application/json");
    prepared.body
        = QJsonDocument(makeBody(messages, systemPrompt, tools, model, maxTokens)).toJson(QJsonDocument::Compact);
    prepared.handler = std::make_unique<OllamaStreamReader>();
    return prepared;
}

QJsonObject OllamaProvider::makeBody(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
    const QList<ToolDefinition> &tools, const QString &model, int maxTokens)
{
    QJsonArray sent;
    if (systemPrompt && !systemPrompt->isEmpty())
        sent.append(roleAndContent(QStringLiteral("system"), *systemPrompt));
    for (const QJsonValue &message : buildMessages(messages))
        sent.append(message);
    QJsonObject body {
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), sent},
        {QStringLiteral("stream"), true},
        {QStringLiteral("options"), QJsonObject {{QStringLiteral("num_predict"), maxTokens}}},
    };
    if (!tools.isEmpty())
        body.insert(QStringLiteral("tools"), buildTools(tools));
    return body;
}

QJsonArray OllamaProvider::buildMessages(const QList<Message> &messages)
{
    QJsonArray converted;
    for (const Message &message : messages) {
        switch (message.role) {
        case MessageRole::User:
        case MessageRole::Assistant: {
            const QString text = joinedTexts(message.content);
            if (!text.isEmpty())
                converted.append(roleAndContent(messageRoleText(message.role), text));
            break;
        }
        case MessageRole::Tool:
            for (const ContentBlock &block : message.content) {
                if (const auto *result = std::get_if<ToolResultBlock>(&block))
                    converted.append(roleAndContent(QStringLiteral("tool"), result->content));
            }
            break;
        case MessageRole::System:
            break; // the system prompt travels as the first message
        }
    }
    return converted;
}

QJsonArray OllamaProvider::buildTools(const QList<ToolDefinition> &tools)
{
    QJsonArray converted;
    for (const ToolDefinition &tool : tools)
        converted.append(toolObject(tool));
    return converted;
}

QJsonObject OllamaProvider::toolObject(const ToolDefinition &tool, bool withAllowedValues)
{
    QJsonObject properties;
    for (auto it = tool.inputSchema.properties.begin(); it != tool.inputSchema.properties.end(); ++it) {
        QJsonObject property {
            {QStringLiteral("type"), it->type},
            {QStringLiteral("description"), it->description},
        };
        if (withAllowedValues && it->enumValues)
            property.insert(QStringLiteral("enum"), QJsonArray::fromStringList(*it->enumValues));
        properties.insert(it.key(), property);
    }
    const QJsonObject parameters {
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("required"), QJsonArray::fromStringList(tool.inputSchema.required)},
    };
    const QJsonObject function {
        {QStringLiteral("name"), tool.name},
        {QStringLiteral("description"), tool.description},
        {QStringLiteral("parameters"), parameters},
    };
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("function")}, {QStringLiteral("function"), function}};
}

} // namespace kestrune
