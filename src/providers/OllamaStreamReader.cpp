/*
 * Turns a chat reply, one JSON object per line, into pushes on the response stream. handleLine
 * passes a "message" object to readMessage before it tests "done", so text and tool calls on the
 * closing line still go out ahead of ModelDone. Two fields carry state between lines: whether a
 * tool call was pushed, which decides the stop reason, and the last error text, which finish
 * throws. One instance therefore serves one reply.
 */
#include "providers/OllamaStreamReader.h"

#include "net/HttpStatusPhrase.h"
#include "providers/JsonMember.h"
#include "providers/OllamaError.h"
#include "providers/WireJson.h"

#include <QJsonDocument>
#include <QUuid>

namespace kestrune {

StreamLineHandler::Next OllamaStreamReader::handleLine(QByteArrayView line, const ModelResponseStream &out)
{
    if (line.isEmpty())
        return Next::Continue;
    const std::optional<QJsonObject> object = WireJson::parseObject(line);
    if (!object)
        return Next::Continue;
    const QJsonValue message = object->value(QLatin1String("message"));
    if (message.isObject())
        readMessage(message.toObject(), out);
    if (object->value(QLatin1String("done")) == QJsonValue(true)) {
        // A count that cannot be read as an integer becomes 0, so a done line without "eval_count"
        // still closes the turn.
        const TokenUsage usage {JsonMember::integer(object->value(QLatin1String("prompt_eval_count"))).value_or(0),
            JsonMember::integer(object->value(QLatin1String("eval_count"))).value_or(0)};
        // The stop reason comes from the calls already pushed, not from the done line: a call read
        // three lines earlier still gives ToolUse.
        out.push(ModelDone {m_sawToolUse ? StopReason::ToolUse : StopReason::EndTurn, usage});
        return Next::Stop;
    }
    // A server that fails while answering writes its error on a line of its own and closes.
    const QJsonValue error = object->value(QLatin1String("error"));
    // The text is only kept here. A done line read later still ends the turn normally; without
    // one, finish throws this text instead of the cut-off detail.
    if (error.isString() && !message.isObject())
        m_serverError = error.toString();
    return Next::Continue;
}

void OllamaStreamReader::readMessage(const QJsonObject &message, const ModelResponseStream &out)
{
    const QJsonValue content = message.value(QLatin1String("content"));
    if (content.isString() && !content.toString().isEmpty())
        out.push(ModelText {content.toString()});
    const std::optional<QJsonArray> calls = JsonMember::arrayOfObjects(message.value(QLatin1String("tool_calls")));
    if (!calls)
        return;
    for (const QJsonValue &call : *calls) {
        const QJsonValue function = call.toObject().value(QLatin1String("function"));
        if (!function.isObject())
            continue;
        const QJsonValue name = function.toObject().value(QLatin1String("name"));
        if (!name.isString())
            continue;
        // The id is made here, not read from the call. A fresh UUID keeps two calls to the same
        // tool in one reply apart.
        out.push(ToolUseBlock {QStringLiteral("ollama-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
            name.toString(), toolInput(function.toObject().value(QLatin1String("arguments")))});
        // Set only after a push, so a reply whose calls were all skipped for want of a name ends
        // as EndTurn.
        m_sawToolUse = true;
    }
}

QString OllamaStreamReader::toolInput(const QJsonValue &arguments)
{
    switch (arguments.type()) {
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(arguments.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::String:
        return arguments.toString();
    default:
        return QStringLiteral("{}");
    }
}

void OllamaStreamReader::finish(const ModelResponseStream &)
{
    // Every complete reply ends with its done line; without it the turn was cut off, and its
    // stop reason and usage are unknown.
    if (!m_serverError.isEmpty())
        throw OllamaError::streamingError(m_serverError);
    throw OllamaError::streamingError(cutOffDetail());
}

std::exception_ptr OllamaStreamReader::refusedError(int statusCode, const QByteArray &body) const
{
    // The status phrase remains the message unless the body is a JSON object with a textual
    // "error".
    QString message = httpStatusPhrase(statusCode);
    if (const std::optional<QJsonObject> object = WireJson::parseObject(body)) {
        const QJsonValue error = object->value(QLatin1String("error"));
        if (error.isString())
            message = error.toString();
    }
    return std::make_exception_ptr(OllamaError::httpError(statusCode, message));
}

std::exception_ptr OllamaStreamReader::invalidResponseError() const
{
    return std::make_exception_ptr(OllamaError::invalidResponse());
}

std::exception_ptr OllamaStreamReader::streamingError(const QString &detail) const
{
    return std::make_exception_ptr(OllamaError::streamingError(detail));
}

} // namespace kestrune
