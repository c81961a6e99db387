#include "providers/ZunfaStreamReader.h"

#include "net/HttpStatusPhrase.h"
#include "providers/JsonMember.h"
#include "providers/ServerSentEventReader.h"
#include "providers/WireJson.h"
#include "providers/ZunfaError.h"

#include <QUuid>

namespace kestrune {

namespace {

// The "message" of an error object, as servers of this protocol send it.
std::optional<QString> errorMessage(const QJsonObject &object)
{
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(QLatin1String("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

} // namespace

StreamLineHandler::Next ZunfaStreamReader::handleLine(QByteArrayView line, const ModelResponseStream &out)
{
    const std::optional<QByteArrayView> payload = ServerSentEventReader::dataPayload(line);
    if (!payload)
        return Next::Continue;
    if (*payload == "[DONE]") {
        // Calls of a turn that never said it wants them run are not handed on.
        out.push(ModelDone {StopReason::EndTurn, m_usage});
        return Next::Stop;
    }
    const std::optional<QJsonObject> chunk = WireJson::parseObject(*payload);
    if (!chunk)
        return Next::Continue;
    readUsage(*chunk);
    const std::optional<QJsonArray> choices = JsonMember::arrayOfObjects(chunk->value(QLatin1String("choices")));
    if (!choices || choices->isEmpty()) {
        if (const std::optional<QString> message = errorMessage(*chunk))
            m_serverError = *message;
        return Next::Continue;
    }
    const QJsonObject choice = choices->first().toObject();
    const QJsonValue finishReason = choice.value(QLatin1String("finish_reason"));
    const QJsonValue delta = choice.value(QLatin1String("delta"));
    if (delta.isObject())
        readDelta(delta.toObject(), out);
    if (!finishReason.isString())
        return Next::Continue;
    const bool wantsTools = finishReason.toString() == QLatin1String("tool_calls");
    if (wantsTools)
        pushToolUses(out);
    out.push(ModelDone {wantsTools ? StopReason::ToolUse : StopReason::EndTurn, m_usage});
    return Next::Stop;
}

void ZunfaStreamReader::readUsage(const QJsonObject &chunk)
{
    const QJsonValue usage = chunk.value(QLatin1String("usage"));
    if (!usage.isObject())
        return;
    const QJsonObject counts = usage.toObject();
    if (const auto input = JsonMember::integer(counts.value(QLatin1String("prompt_tokens"))))
        m_usage.inputTokens = *input;
    if (const auto output = JsonMember::integer(counts.value(QLatin1String("completion_tokens"))))
        m_usage.outputTokens = *output;
}

void ZunfaStreamReader::readDelta(const QJsonObject &delta, const ModelResponseStream &out)
{
    const QJsonValue content = delta.value(QLatin1String("content"));
    if (content.isString() && !content.toString().isEmpty())
        out.push(ModelText {content.toString()});
    if (const auto fragments = JsonMember::arrayOfObjects(delta.value(QLatin1String("tool_calls"))))
        readToolCallFragments(*fragments);
}

void ZunfaStreamReader::readToolCallFragments(const QJsonArray &fragments)
{
    for (const QJsonValue &element : fragments) {
        const QJsonObject fragment = element.toObject();
        const qint64 index = JsonMember::integer(fragment.value(QLatin1String("index"))).value_or(0);
        PendingCall &call = m_pendingCalls[index];
        const QJsonValue function = fragment.value(QLatin1String("function"));
        if (!function.isObject())
            continue;
        const QJsonValue name = function.toObject().value(QLatin1String("name"));
        if (name.isString())
            call.name += name.toString();
        const QJsonValue arguments = function.toObject().value(QLatin1String("arguments"));
        if (arguments.isString())
            call.arguments += arguments.toString();
    }
}

void ZunfaStreamReader::pushToolUses(const ModelResponseStream &out)
{
    for (auto &[index, call] : m_pendingCalls) {
        // A call without parameters sends no argument pieces; its input is still an object.
        QString input = call.arguments.isEmpty() ? QStringLiteral("{}") : std::move(call.arguments);
        out.push(ToolUseBlock {QStringLiteral("zunfa-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
            std::move(call.name), std::move(input)});
    }
    m_pendingCalls.clear();
}

void ZunfaStreamReader::finish(const ModelResponseStream &)
{
    // A complete reply ends with a finish reason or "[DONE]"; without either the turn was cut
    // off, and its stop reason is unknown.
    if (!m_serverError.isEmpty())
        throw ZunfaError::streamingError(m_serverError);
    throw ZunfaError::streamingError(cutOffDetail());
}

std::exception_ptr ZunfaStreamReader::refusedError(int statusCode, const QByteArray &body) const
{
    std::optional<QString> message;
    if (const std::optional<QJsonObject> object = WireJson::parseObject(body))
        message = errorMessage(*object);
    return std::make_exception_ptr(ZunfaError::httpError(statusCode, message.value_or(httpStatusPhrase(statusCode))));
}

std::exception_ptr ZunfaStreamReader::invalidResponseError() const
{
    return std::make_exception_ptr(ZunfaError::invalidResponse());
}

std::exception_ptr ZunfaStreamReader::streamingError(const QString &detail) const
{
    return std::make_exception_ptr(ZunfaError::streamingError(detail));
}

} // namespace kestrune
