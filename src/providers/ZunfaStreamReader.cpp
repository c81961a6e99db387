#include "providers/ZunfaStreamReader.h"

#include "net/HttpStatusPhrase.h"
#include "providers/JsonMember.h"
#include "providers/OpenAIWireFormat.h"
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

std::optional<QString> stringMember(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// The first choice of a chunk the shared decoder refused, read member by member: a member of
// the wrong type counts as missing, as this server's replies are read.
std::optional<OpenAIChoice> looseFirstChoice(const QJsonObject &chunk)
{
    const std::optional<QJsonArray> choices = JsonMember::arrayOfObjects(chunk.value(QLatin1String("choices")));
    if (!choices || choices->isEmpty())
        return std::nullopt;
    const QJsonObject choice = choices->first().toObject();
    OpenAIChoice read;
    read.finishReason = stringMember(choice, QLatin1String("finish_reason"));
    const QJsonValue deltaValue = choice.value(QLatin1String("delta"));
    if (!deltaValue.isObject())
        return read;
    const QJsonObject delta = deltaValue.toObject();
    read.delta.content = stringMember(delta, QLatin1String("content"));
    read.delta.refusal = stringMember(delta, QLatin1String("refusal"));
    if (const auto fragments = JsonMember::arrayOfObjects(delta.value(QLatin1String("tool_calls")))) {
        QList<OpenAIToolCallDelta> calls;
        for (const QJsonValue &element : *fragments) {
            const QJsonObject fragment = element.toObject();
            OpenAIToolCallDelta call;
            call.index = JsonMember::integer(fragment.value(QLatin1String("index")));
            const QJsonValue function = fragment.value(QLatin1String("function"));
            if (function.isObject()) {
                call.function = OpenAIFunctionDelta {stringMember(function.toObject(), QLatin1String("name")),
                    stringMember(function.toObject(), QLatin1String("arguments"))};
            }
            calls.append(std::move(call));
        }
        read.delta.toolCalls = std::move(calls);
    }
    return read;
}

} // namespace

StreamLineHandler::Next ZunfaStreamReader::handleLine(QByteArrayView line, const ModelResponseStream &out)
{
    const std::optional<QByteArrayView> payload = ServerSentEventReader::dataPayload(line);
    if (!payload)
        return Next::Continue;
    if (*payload == QByteArrayView(OpenAIWire::donePayload)) {
        // Calls of a turn that never said it wants them run are not handed on.
        out.push(ModelDone {m_finished.value_or(StopReason::EndTurn), m_usage});
        return Next::Stop;
    }
    if (m_finished) {
        // After the finish only a usage count is read: servers of this format send it in a
        // chunk of its own, after the finish reason and before "[DONE]".
        if (const std::optional<QJsonObject> chunk = WireJson::parseObject(*payload))
            readUsage(*chunk);
        return Next::Settle;
    }
    // The chat-completions format, read by the decoder the OpenAI client uses.
    if (const std::optional<OpenAIChunk> chunk = OpenAIWire::decodeChunk(*payload)) {
        if (chunk->usage)
            m_usage = TokenUsage {chunk->usage->promptTokens, chunk->usage->completionTokens};
        return chunk->choices.isEmpty() ? Next::Continue : handleChoice(chunk->choices.first(), out);
    }
    // The server gave up on the reply: reporting the words so far as a finished answer would hide it.
    if (const auto error = OpenAIWire::decode<OpenAIErrorResponse>(*payload))
        throw ZunfaError::streamingError(error->error.message);
    const std::optional<QJsonObject> chunk = WireJson::parseObject(*payload);
    if (!chunk)
        return Next::Continue;
    readUsage(*chunk);
    if (const std::optional<OpenAIChoice> choice = looseFirstChoice(*chunk))
        return handleChoice(*choice, out);
    return Next::Continue;
}

StreamLineHandler::Next ZunfaStreamReader::handleChoice(const OpenAIChoice &choice, const ModelResponseStream &out)
{
    if (choice.delta.content && !choice.delta.content->isEmpty())
        out.push(ModelText {*choice.delta.content});
    // A refusal is all the user gets instead of an answer: it is the reply's text.
    if (choice.delta.refusal && !choice.delta.refusal->isEmpty())
        out.push(ModelText {*choice.delta.refusal});
    if (choice.delta.toolCalls)
        readToolCallFragments(*choice.delta.toolCalls);
    if (!choice.finishReason)
        return Next::Continue;
    const bool wantsTools = *choice.finishReason == QLatin1String("tool_calls");
    if (wantsTools)
        pushToolUses(out);
    // The closing item waits for the usage that may follow.
    m_finished = wantsTools ? StopReason::ToolUse : StopReason::EndTurn;
    return Next::Settle;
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

void ZunfaStreamReader::readToolCallFragments(const QList<OpenAIToolCallDelta> &fragments)
{
    for (const OpenAIToolCallDelta &fragment : fragments) {
        // Calls are told apart by their index alone; the fragments' ids are not read.
        PendingCall &call = m_pendingCalls[fragment.index.value_or(0)];
        if (!fragment.function)
            continue;
        if (fragment.function->name)
            call.name += *fragment.function->name;
        if (fragment.function->arguments)
            call.arguments += *fragment.function->arguments;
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

void ZunfaStreamReader::finish(const ModelResponseStream &out)
{
    if (m_finished) {
        out.push(ModelDone {*m_finished, m_usage});
        return;
    }
    // A complete reply ends with a finish reason or "[DONE]"; without either the turn was cut
    // off, and its stop reason is unknown.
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
