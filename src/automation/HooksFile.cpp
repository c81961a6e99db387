/*
 * Decodes hooks.json into a list of hooks, or into one error text for the log. The document is
 * checked from the outside in: syntax, top-level object, the "hooks" list, then each entry in
 * turn. The entry helpers throw DecodeError at the first problem, and HooksFile::decode turns it
 * into the returned error, so a caller gets either a file or a reason.
 */
#include "automation/HooksFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

// These words are also the ones decodeEntry compares against, case included, and the ones a hook
// receives in its input; change them together.
QString hookEventText(HookEvent event)
{
    switch (event) {
    case HookEvent::PreToolUse:
        return QStringLiteral("preToolUse");
    case HookEvent::PostToolUse:
        return QStringLiteral("postToolUse");
    case HookEvent::SessionStart:
        return QStringLiteral("sessionStart");
    }
    return {};
}

namespace {

struct DecodeError {
    QString text;
};

// Position 2 and key "command" give: entry 2, "command". Callers append what is wrong but not the
// offending value, which keeps file contents out of the log.
QString fieldName(int position, const QString &key)
{
    return QStringLiteral("entry %1, \"%2\"").arg(position).arg(key);
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key, int position)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodeError {fieldName(position, key) + QStringLiteral(" must be a string")};
    return value.toString();
}

// A null value is reported as missing, a number as not being a string. An empty string passes, so
// a command may be empty.
QString requiredString(const QJsonObject &object, const QString &key, int position)
{
    if (std::optional<QString> value = optionalString(object, key, position))
        return *value;
    throw DecodeError {fieldName(position, key) + QStringLiteral(" is missing")};
}

HookConfig decodeEntry(const QJsonValue &value, int position)
{
    if (!value.isObject())
        throw DecodeError {QStringLiteral("entry %1 must be an object").arg(position)};
    const QJsonObject object = value.toObject();
    HookConfig hook;
    hook.position = position;

    const QString event = requiredString(object, QStringLiteral("event"), position);
    if (event == QLatin1String("preToolUse"))
        hook.event = HookEvent::PreToolUse;
    else if (event == QLatin1String("postToolUse"))
        hook.event = HookEvent::PostToolUse;
    else if (event == QLatin1String("sessionStart"))
        hook.event = HookEvent::SessionStart;
    else
        throw DecodeError {fieldName(position, QStringLiteral("event"))
            + QStringLiteral(" must be preToolUse, postToolUse or sessionStart")};

    hook.toolName = optionalString(object, QStringLiteral("toolName"), position);
    hook.command = requiredString(object, QStringLiteral("command"), position);

    // Any JSON number is accepted here, zero and negatives included; executeShellHook refuses to
    // start a hook whose time-out is not above zero.
    const QJsonValue timeout = object.value(QStringLiteral("timeout"));
    if (!timeout.isUndefined() && !timeout.isNull()) {
        if (!timeout.isDouble())
            throw DecodeError {fieldName(position, QStringLiteral("timeout")) + QStringLiteral(" must be a number")};
        hook.timeout = timeout.toDouble();
    }
    const QJsonValue enabled = object.value(QStringLiteral("enabled"));
    if (!enabled.isUndefined() && !enabled.isNull()) {
        if (!enabled.isBool())
            throw DecodeError {
                fieldName(position, QStringLiteral("enabled")) + QStringLiteral(" must be true or false")};
        hook.enabled = enabled.toBool();
    }
    return hook;
}

} // namespace

HooksFileDecoding HooksFile::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, parseError.errorString() + QStringLiteral(" at offset %1").arg(parseError.offset)};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("the top level must be an object")};
    const QJsonValue list = document.object().value(QStringLiteral("hooks"));
    if (list.isUndefined() || list.isNull())
        return {std::nullopt, QStringLiteral("\"hooks\" is missing")};
    if (!list.isArray())
        return {std::nullopt, QStringLiteral("\"hooks\" must be a list")};

    HooksFile file;
    try {
        const QJsonArray entries = list.toArray();
        file.hooks.reserve(entries.size());
        int position = 0;
        // Incremented before use, so the first entry is 1. Disabled entries are counted as well,
        // which keeps the logged number equal to the place in the file after HooksManager filters
        // the list.
        for (const QJsonValue &entry : entries)
            file.hooks.append(decodeEntry(entry, ++position));
    } catch (const DecodeError &error) {
        // Entries decoded before the faulty one are discarded with the local file.
        return {std::nullopt, error.text};
    }
    return {std::move(file), QString()};
}

} // namespace kestrune
