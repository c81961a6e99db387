#include "providers/GeminiProvider.h"

#include "providers/GeminiError.h"
#include "providers/GeminiStreamReader.h"

#include <QHash>

namespace kestrune {

namespace {

const QString logCategory = QStringLiteral("Gemini");

// The stored input of a tool use as call arguments; anything but a JSON object gives none.
std::optional<GeminiJsonMap> callArguments(const QString &input)
{
    if (const std::optional<QJsonObject> object = WireJson::parseObject(input.toUtf8()))
        return GeminiWire::decodeMap(*object);
    return std::nullopt;
}

// The id the service gave a call goes back on the call and on its response; one made up for a
// call that came without an id stays here.
std::optional<QString> serviceId(const QString &id, const QString &name)
{
    if (GeminiStreamReader::isMadeUpToolUseId(id, name))
        return std::nullopt;
    return id;
}

GeminiPropertySchema propertySchema(const ToolPropertySchema &property)
{
    // Items, enum, format, bounds and nested schemas go with it, as far as Gemini reads them.
    QJsonObject extra = GeminiWire::schemaForGemini(property.toJson());
    extra.remove(QLatin1String("type"));
    extra.remove(QLatin1String("description"));
    return GeminiPropertySchema {property.type, property.description, extra};
}

} // namespace

GeminiProvider::GeminiProvider(
    QString id, QString displayName, QString apiKey, QUrl endpoint, std::chrono::milliseconds idleTimeout)
    : ProviderClient(
        logCategory, std::move(id), std::move(displayName), std::move(apiKey), std::move(endpoint), idleTimeout)
{
}

ProviderRequest GeminiProvider::prepareRequest(const QList<Message> &messages,
    const std::optional<QString> &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    int maxTokens) const
{
    if (m_apiKey.isEmpty())
        throw GeminiError::noAPIKey();
    const std::optional<QUrl> url = GeminiWire::streamURL(m_baseURL, model);
    if (!url)
        throw GeminiError::invalidResponse();
    ProviderRequest prepared;
    prepared.request.setUrl(*url);
    prepared.request.setRawHeader("Content-Type", "application/json");
    prepared.request.setRawHeader("x-goog-api-key", m_apiKey.toUtf8());
    // The conversation comes from the cache; a tool result's form also depends on the name of
    // the call it answers, which is its context.
    QJsonObject rest = makeRequest({}, systemPrompt, tools, maxTokens).toJson();
    rest.remove(QLatin1String("contents"));
    const QHash<QString, QString> names = toolNames(messages);
    prepared.body = m_messageCache.body(QLatin1String("contents"), {}, messages, EncodedMessageCache::element(rest),
        [&names](const Message &message) {
            QString context;
            if (message.role != MessageRole::Tool)
                return context;
            for (const ContentBlock &block : message.content) {
                if (const auto *result = std::get_if<ToolResultBlock>(&block)) {
                    // An unanswered id differs from any name, even an empty one.
                    const auto name = names.constFind(result->toolUseId);
                    context += name == names.cend() ? QStringLiteral("\u0001") : *name;
                    context += QLatin1Char('\n');
                }
            }
            return context;
        },
        [&names](const Message &message) {
            const std::optional<GeminiContent> converted = content(message, names);
            return converted ? EncodedMessageCache::element(converted->toJson()) : QByteArray();
        });
    prepared.handler = std::make_unique<GeminiStreamReader>();
    return prepared;
}

GeminiRequest GeminiProvider::makeRequest(const QList<Message> &messages, const std::optional<QString> &systemPrompt,
    const QList<ToolDefinition> &tools, int maxTokens)
{
    GeminiRequest request;
    request.contents = buildContents(messages);
    request.tools = makeTools(tools);
    if (systemPrompt && !systemPrompt->isEmpty())
        request.systemInstruction = GeminiContent {std::nullopt, {GeminiPart {*systemPrompt}}};
    request.generationConfig = GeminiGenerationConfig {maxTokens};
    return request;
}

QHash<QString, QString> GeminiProvider::toolNames(const QList<Message> &messages)
{
    QHash<QString, QString> names;
    for (const Message &message : messages) {
        if (message.role != MessageRole::Assistant)
            continue;
        for (const ContentBlock &block : message.content) {
            if (const auto *use = std::get_if<ToolUseBlock>(&block))
                names.insert(use->id, use->name);
        }
    }
    return names;
}

std::optional<GeminiContent> GeminiProvider::content(const Message &message, const QHash<QString, QString> &toolNames)
{
    if (message.role == MessageRole::System)
        return std::nullopt;
    GeminiContent content;
    content.role = message.role == MessageRole::Assistant ? QStringLiteral("model") : QStringLiteral("user");
    for (const ContentBlock &block : message.content) {
        if (const auto *text = std::get_if<TextBlock>(&block)) {
            if (message.role != MessageRole::Tool && !text->text.isEmpty())
                content.parts.append(GeminiPart {text->text});
        } else if (const auto *use = std::get_if<ToolUseBlock>(&block)) {
            if (message.role == MessageRole::Assistant) {
                // The signature goes back unchanged on the very part that carried it.
                GeminiPart part {
                    GeminiFunctionCall {use->name, callArguments(use->input), serviceId(use->id, use->name)}};
                part.thoughtSignature = use->providerSignature;
                content.parts.append(std::move(part));
            }
        } else if (const auto *result = std::get_if<ToolResultBlock>(&block)) {
            if (message.role != MessageRole::Tool)
                continue;
            GeminiFunctionResponse response {
                result->toolUseId, {{QStringLiteral("output"), AnyCodable(QCborValue(result->content))}}};
            // A result that answers no call here is named by its id and sends no id.
            if (const auto name = toolNames.constFind(result->toolUseId); name != toolNames.cend()) {
                response.name = *name;
                response.id = serviceId(result->toolUseId, *name);
            }
            content.parts.append(GeminiPart {std::move(response)});
        }
    }
    if (content.parts.isEmpty())
        return std::nullopt;
    return content;
}

QList<GeminiContent> GeminiProvider::buildContents(const QList<Message> &messages)
{
    const QHash<QString, QString> names = toolNames(messages);
    QList<GeminiContent> contents;
    for (const Message &message : messages) {
        if (auto converted = content(message, names))
            contents.append(std::move(*converted));
    }
    return contents;
}

std::optional<QList<GeminiToolContainer>> GeminiProvider::makeTools(const QList<ToolDefinition> &tools)
{
    if (tools.isEmpty())
        return std::nullopt;
    GeminiToolContainer container;
    for (const ToolDefinition &tool : tools) {
        GeminiFunctionDeclaration declaration {tool.name, tool.description, std::nullopt};
        // Gemini refuses an object schema without properties: a tool that takes nothing
        // declares no parameters at all.
        if (!tool.inputSchema.properties.isEmpty()) {
            GeminiSchema schema;
            schema.type = QStringLiteral("object");
            QMap<QString, GeminiPropertySchema> properties;
            for (auto it = tool.inputSchema.properties.begin(); it != tool.inputSchema.properties.end(); ++it)
                properties.insert(it.key(), propertySchema(it.value()));
            schema.properties = std::move(properties);
            if (!tool.inputSchema.required.isEmpty())
                schema.required = tool.inputSchema.required;
            declaration.parameters = std::move(schema);
        }
        container.functionDeclarations.append(std::move(declaration));
    }
    return QList<GeminiToolContainer> {container};
}

} // namespace kestrune
