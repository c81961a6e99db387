/*
 * Converts messages to and from their database rows, with the content blocks held as one JSON
 * array in a single column. Writing goes through ContentJsonWriter. Reading tries
 * ContentJsonReader first and, when that gives no result, starts over with Qt's JSON parser and
 * decodeBlock, which supply the error text. Failures raised here are DatabaseErrors with code 1,
 * and one bad block or a bad id or role rejects the whole row.
 */
#include "core/Message.h"

#include "core/ContentJsonReader.h"
#include "core/ContentJsonWriter.h"
#include "core/DatabaseError.h"
#include "core/StoredValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

QString messageRoleText(MessageRole role)
{
    switch (role) {
    case MessageRole::User:
        return QStringLiteral("user");
    case MessageRole::Assistant:
        return QStringLiteral("assistant");
    case MessageRole::Tool:
        return QStringLiteral("tool");
    case MessageRole::System:
        return QStringLiteral("system");
    }
    // Reached by a value outside the enum. messageRoleFromText does not accept the null string, so
    // such a role cannot be read back.
    return QString();
}

// The match is exact and case-sensitive: "User" gives no role, and decodeRow then refuses the row.
std::optional<MessageRole> messageRoleFromText(const QString &text)
{
    if (text == QLatin1String("user"))
        return MessageRole::User;
    if (text == QLatin1String("assistant"))
        return MessageRole::Assistant;
    if (text == QLatin1String("tool"))
        return MessageRole::Tool;
    if (text == QLatin1String("system"))
        return MessageRole::System;
    return std::nullopt;
}

namespace {

// Being noreturn, it lets callers use a value straight after its check, with no else branch.
[[noreturn]] void invalidContent(const QString &why)
{
    throw DatabaseError(1, QStringLiteral("Invalid content JSON: ") + why);
}

QString requiredString(const QJsonObject &payload, const char *key)
{
    // An absent member reads as undefined, which is not a string, so absence and a wrong type fail
    // alike. An empty string passes.
    const QJsonValue v = payload.value(QLatin1String(key));
    if (!v.isString())
        invalidContent(QStringLiteral("missing or non-text member ") + QLatin1String(key));
    return v.toString();
}

ContentBlock decodeBlock(const QJsonValue &element)
{
    if (!element.isObject())
        invalidContent(QStringLiteral("element is not an object"));
    const QJsonObject object = element.toObject();
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (!typeValue.isString())
        invalidContent(QStringLiteral("missing type"));
    const QString type = typeValue.toString();
    // The payload sits under a member named after the type, so the type text is also the key:
    // "toolUse" looks up the member toolUse.
    const QJsonValue payload = object.value(type);
    if (type == QLatin1String("text")) {
        if (!payload.isString())
            invalidContent(QStringLiteral("text payload is not a string"));
        return TextBlock{payload.toString()};
    }
    // Checked before the payload's shape, so an unknown type is reported as such and not as a
    // malformed payload.
    if (type != QLatin1String("toolUse") && type != QLatin1String("toolResult") && type != QLatin1String("image"))
        invalidContent(QStringLiteral("unknown type ") + type);
    if (!payload.isObject())
        invalidContent(type + QStringLiteral(" payload is not an object"));
    const QJsonObject p = payload.toObject();
    if (type == QLatin1String("toolUse")) {
        // Braced initializers run left to right, so the first bad member in the order id, name,
        // input is the one reported.
        ToolUseBlock use {requiredString(p, "id"), requiredString(p, "name"), requiredString(p, "input")};
        // Absent and null both leave the signature unset; another type, such as a number, fails
        // the block.
        const QJsonValue signature = p.value(QLatin1String("providerSignature"));
        if (signature.isString())
            use.providerSignature = signature.toString();
        else if (!signature.isUndefined() && !signature.isNull())
            invalidContent(QStringLiteral("providerSignature is not a string"));
        return use;
    }
    if (type == QLatin1String("toolResult")) {
        const QJsonValue isError = p.value(QLatin1String("isError"));
        if (!isError.isBool())
            invalidContent(QStringLiteral("missing or non-Boolean member isError"));
        return ToolResultBlock{requiredString(p, "toolUseId"), requiredString(p, "content"), isError.toBool()};
    }
    ImageBlock image{requiredString(p, "mediaType"), requiredString(p, "data"), std::nullopt};
    const QJsonValue fileName = p.value(QLatin1String("fileName"));
    if (fileName.isString())
        image.fileName = fileName.toString();
    else if (!fileName.isUndefined() && !fileName.isNull())
        invalidContent(QStringLiteral("fileName is not a string"));
    return image;
}

} // namespace

QByteArray encodeContent(const QList<ContentBlock> &content)
{
    return ContentJsonWriter::write(content);
}

QList<ContentBlock> decodeContent(const QByteArray &json)
{
    // An empty list still counts as a result; the parser below runs when the optional itself is
    // empty.
    if (std::optional<QList<ContentBlock>> content = ContentJsonReader::read(json))
        return std::move(*content);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        invalidContent(error.errorString());
    if (!document.isArray())
        invalidContent(QStringLiteral("not an array"));
    QList<ContentBlock> content;
    const QJsonArray array = document.array();
    content.reserve(array.size());
    for (const QJsonValue &element : array)
        content.append(decodeBlock(element));
    return content;
}

QString Message::textContent() const
{
    // Other kinds of block leave no gap: text "a", a tool call and text "b" give "a" and "b" on
    // adjacent lines. With no text blocks the result is empty.
    QStringList texts;
    for (const ContentBlock &block : content) {
        if (const auto *text = std::get_if<TextBlock>(&block))
            texts.append(text->text);
    }
    return texts.join(u'\n');
}

Message Message::make(const QUuid &sessionId, MessageRole role, QList<ContentBlock> content,
                      std::optional<qint64> tokenCount)
{
    // The id and createdAt come from the member initializers, so each call makes a new id and
    // takes the current UTC time.
    Message message;
    message.sessionId = sessionId;
    message.role = role;
    message.content = std::move(content);
    message.tokenCount = tokenCount;
    return message;
}

Message Message::text(const QUuid &sessionId, MessageRole role, const QString &text)
{
    return make(sessionId, role, {TextBlock{text}});
}

// encodeRow and decodeRow rely on this order by position, so a change here has to be made in both.
const QStringList &Message::columns()
{
    static const QStringList names{QStringLiteral("id"),          QStringLiteral("sessionId"),
                                   QStringLiteral("role"),        QStringLiteral("contentJson"),
                                   QStringLiteral("createdAt"),   QStringLiteral("tokenCount")};
    return names;
}

QVariantList Message::encodeRow(bool withContent) const
{
    // An invalid QVariant marks a missing value. decodeRow accepts that for tokenCount but not for
    // contentJson, so a row encoded without its content cannot be decoded as it is.
    return {StoredValues::uuidText(id),
            StoredValues::uuidText(sessionId),
            messageRoleText(role),
            withContent ? QVariant(QString::fromUtf8(encodeContent(content))) : QVariant(),
            StoredValues::dateText(createdAt),
            tokenCount ? QVariant(*tokenCount) : QVariant()};
}

Message Message::decodeRow(const QVariantList &row)
{
    // Guards the fixed indexes 0 to 5 used below; further columns are ignored.
    if (row.size() < 6)
        throw DatabaseError(1, QStringLiteral("Invalid message row: wrong column count"));
    // Text arrives as a QString, or as its UTF-8 bytes from a store that skips the round trip.
    const QVariant &contentJson = row.at(3);
    const auto type = contentJson.typeId();
    // The type is tested first because toString() would quietly turn a number into text.
    if (contentJson.isNull() || (type != QMetaType::QString && type != QMetaType::QByteArray))
        throw DatabaseError(1, QStringLiteral("Invalid message row: contentJson is nil or not a String"));
    Message message;
    // Content is decoded before the other columns are checked, so bad JSON is reported ahead of a
    // bad id or role.
    message.content = decodeContent(type == QMetaType::QByteArray ? contentJson.toByteArray() : contentJson.toString().toUtf8());

    const QString idText = row.at(0).toString();
    const QString sessionText = row.at(1).toString();
    const QString roleText = row.at(2).toString();
    const auto id = StoredValues::parseUuid(idText);
    const auto sessionId = StoredValues::parseUuid(sessionText);
    const auto role = messageRoleFromText(roleText);
    if (!id || !sessionId || !role) {
        // Passing the three texts in one arg() call keeps a "%2" inside a stored id from being
        // replaced in turn.
        throw DatabaseError(1, QStringLiteral("Invalid message row: id=%1 sessionId=%2 role=%3")
                                   .arg(idText, sessionText, roleText));
    }
    message.id = *id;
    message.sessionId = *sessionId;
    message.role = *role;
    // A date in none of the stored forms can only come from an edited file; read it as "now".
    message.createdAt = StoredValues::parseDate(row.at(4)).value_or(StoredValues::now());
    // A null leaves tokenCount unset, which keeps an unknown count apart from a count of 0.
    if (!row.at(5).isNull() && row.at(5).isValid())
        message.tokenCount = row.at(5).toLongLong();
    return message;
}

} // namespace kestrune
