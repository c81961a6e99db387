/*
 * Converts one exchange with a hook between C++ values and JSON. HooksManager encodes a record
 * once per tool event, sends the same bytes to each selected hook, and decodes whatever that hook
 * printed. Decoding yields nothing for unusable text, which the caller treats like a hook with no
 * opinion.
 */
#include "automation/HookExchange.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

QByteArray HookInput::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("event"), hookEventText(event));
    object.insert(QStringLiteral("toolName"), toolName);
    object.insert(QStringLiteral("toolInput"), toolInput);
    // An unset optional leaves its key out instead of writing null, so a pre-tool record carries
    // just event, toolName and toolInput.
    if (toolResult)
        object.insert(QStringLiteral("toolResult"), *toolResult);
    if (isError)
        object.insert(QStringLiteral("isError"), *isError);
    if (sessionId)
        object.insert(QStringLiteral("sessionId"), *sessionId);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<HookOutput> HookOutput::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Empty output is a parse error too, so a hook that prints nothing ends here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    HookOutput output;
    bool wellTyped = true;
    // Folds null into absent: {"abort":null} decodes like {}.
    const auto present = [&object](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isUndefined() || value.isNull() ? std::optional<QJsonValue>() : std::optional<QJsonValue>(value);
    };
    if (const auto value = present("modifiedResult")) {
        wellTyped = wellTyped && value->isString();
        output.modifiedResult = value->toString();
    }
    if (const auto value = present("abort")) {
        wellTyped = wellTyped && value->isBool();
        output.abort = value->toBool();
    }
    if (const auto value = present("reason")) {
        wellTyped = wellTyped && value->isString();
        output.reason = value->toString();
    }
    if (!wellTyped)
        return std::nullopt;
    return output;
}

} // namespace kestrune
