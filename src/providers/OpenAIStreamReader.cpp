#include "providers/OpenAIStreamReader.h"

#include "providers/OpenAIError.h"
#include "providers/ServerSentEventReader.h"

#include <algorithm>

namespace kestrune {

StreamLineHandler::Next OpenAIStreamReader::handleLine(QByteArrayView line, const ModelResponseStream &out)
{
    const std::optional<QByteArrayView> payload = ServerSentEventReader::dataPayload(line);
    if (!payload)
        return Next::Continue;
    if (*payload == QByteArrayView(OpenAIWire::donePayload)) {
        close(out);
        return Next::Stop;
    }
    if (const std::optional<OpenAIChunk> chunk = OpenAIWire::decodeChunk(*payload)) {
        handleChunk(*chunk, out);
    } else if (const auto error = OpenAIWire::decode<OpenAIErrorResponse>(*payload)) {
        throw OpenAIError::streamingError(error->error.message);
    }
    return Next::Continue;
}

void OpenAIStreamReader::handleChunk(const OpenAIChunk &chunk, const ModelResponseStream &out)
{
    // Every choice feeds the one reply: its position plays no role.
    for (const OpenAIChoice &choice : chunk.choices) {
        if (choice.delta.content && !choice.delta.content->isEmpty()) {
            out.push(ModelText {*choice.delta.content});
            m_deliveredText = true;
        }
        // A refusal is all the user gets instead of an answer: it must not end as an empty one.
        if (choice.delta.refusal && !choice.delta.refusal->isEmpty()) {
            out.push(ModelText {*choice.delta.refusal});
            m_deliveredText = true;
        }
        if (choice.delta.toolCalls) {
            for (const OpenAIToolCallDelta &delta : *choice.delta.toolCalls)
                merge(delta);
        }
        if (choice.finishReason) {
            m_stopReason = OpenAIWire::stopReason(*choice.finishReason);
            m_sawFinishReason = true;
            m_contentFiltered = *choice.finishReason == QLatin1String("content_filter");
        }
    }
    if (chunk.usage)
        m_usage = TokenUsage {chunk.usage->promptTokens, chunk.usage->completionTokens};
}

OpenAIStreamReader::PendingCall &OpenAIStreamReader::callFor(const OpenAIToolCallDelta &delta)
{
    const QString id = delta.id.value_or(QString());
    auto newCall = [&]() -> PendingCall & {
        m_calls.append(PendingCall {delta.index, id, QString(), QString()});
        return m_calls.last();
    };
    if (delta.index) {
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
            if (it->index != delta.index)
                continue;
            // A host that numbers every call 0 tells them apart only by their ids.
            if (!id.isEmpty() && !it->id.isEmpty() && it->id != id)
                return newCall();
            return *it;
        }
        return newCall();
    }
    // Without an index: the call with this id, or the latest call for a fragment without one.
    if (!id.isEmpty()) {
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
            if (it->id == id)
                return *it;
        }
        return newCall();
    }
    return m_calls.isEmpty() ? newCall() : m_calls.last();
}

void OpenAIStreamReader::merge(const OpenAIToolCallDelta &delta)
{
    PendingCall &call = callFor(delta);
    if (delta.id && !delta.id->isEmpty())
        call.id = *delta.id;
    if (delta.function) {
        if (delta.function->name && !delta.function->name->isEmpty())
            call.name = *delta.function->name;
        if (delta.function->arguments)
            call.arguments += *delta.function->arguments;
    }
}

void OpenAIStreamReader::close(const ModelResponseStream &out)
{
    // Withheld by the content filter with nothing to show: an empty success would hide why.
    if (m_contentFiltered && !m_deliveredText && m_calls.isEmpty())
        throw OpenAIError::streamingError(QStringLiteral("OpenAI ended the reply without an answer (content_filter)."));
    // By index; calls the host did not number keep their order after the numbered ones.
    std::stable_sort(m_calls.begin(), m_calls.end(),
        [](const PendingCall &a, const PendingCall &b) { return a.index && (!b.index || *a.index < *b.index); });
    for (PendingCall &call : m_calls) {
        if (call.name.isEmpty())
            continue;
        // A tool without parameters may stream no argument text; its input is still an object.
        QString input = call.arguments.isEmpty() ? QStringLiteral("{}") : std::move(call.arguments);
        out.push(ToolUseBlock {std::move(call.id), std::move(call.name), std::move(input)});
    }
    m_calls.clear();
    out.push(ModelDone {m_stopReason, m_usage});
}

void OpenAIStreamReader::finish(const ModelResponseStream &out)
{
    // Neither a finish reason nor "[DONE]": the reply was cut off, and reporting success would
    // end a turn that never finished.
    if (!m_sawFinishReason)
        throw OpenAIError::streamingError(cutOffDetail());
    close(out);
}

std::exception_ptr OpenAIStreamReader::refusedError(int statusCode, const QByteArray &body) const
{
    if (const auto error = OpenAIWire::decode<OpenAIErrorResponse>(body))
        return std::make_exception_ptr(OpenAIError::httpError(statusCode, error->error.message));
    return std::make_exception_ptr(OpenAIError::httpError(statusCode, QString::fromUtf8(body)));
}

std::exception_ptr OpenAIStreamReader::invalidResponseError() const
{
    return std::make_exception_ptr(OpenAIError::invalidResponse());
}

std::exception_ptr OpenAIStreamReader::streamingError(const QString &detail) const
{
    return std::make_exception_ptr(OpenAIError::streamingError(detail));
}

} // namespace kestrune
