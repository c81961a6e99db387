#include "providers/GeminiStreamReader.h"

#include "providers/GeminiError.h"
#include "providers/ServerSentEventReader.h"

#include <QJsonDocument>
#include <QUuid>

namespace kestrune {

namespace {

QString inputText(const GeminiFunctionCall &call)
{
    if (!call.args)
        return QStringLiteral("{}");
    return QString::fromUtf8(QJsonDocument(GeminiWire::encodeMap(*call.args)).toJson(QJsonDocument::Compact));
}

} // namespace

QString GeminiStreamReader::makeToolUseId(const QString &functionName)
{
    return QStringLiteral("call_") + functionName + QLatin1Char('_')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

StreamLineHandler::Next GeminiStreamReader::handleLine(QByteArrayView line, const ModelResponseStream &out)
{
    const std::optional<QByteArrayView> payload = ServerSentEventReader::dataPayload(line);
    if (!payload)
        return Next::Continue;
    const std::optional<GeminiStreamChunk> chunk = GeminiWire::decodeChunk(*payload);
    if (!chunk)
        return Next::Continue;
    // A refused prompt comes as a chunk without candidates; an empty turn would hide why.
    if (chunk->promptFeedback && chunk->promptFeedback->blockReason && !chunk->promptFeedback->blockReason->isEmpty())
        throw GeminiError::streamingError(
            QStringLiteral("Gemini blocked the prompt (%1).").arg(*chunk->promptFeedback->blockReason));
    if (chunk->candidates) {
        for (const GeminiCandidate &candidate : *chunk->candidates)
            handleCandidate(candidate, out);
    }
    if (const auto &usage = chunk->usageMetadata) {
        if (usage->promptTokenCount)
            m_usage.inputTokens = *usage->promptTokenCount;
        if (usage->candidatesTokenCount)
            m_usage.outputTokens = *usage->candidatesTokenCount;
    }
    return Next::Continue;
}

void GeminiStreamReader::handleCandidate(const GeminiCandidate &candidate, const ModelResponseStream &out)
{
    if (candidate.finishReason) {
        m_sawFinishReason = true;
        // Gemini ends a turn that made calls with STOP too: once a call has arrived, the turn
        // stays one that asks for its tools, or they would be shown and never run.
        if (*candidate.finishReason == QLatin1String("MAX_TOKENS"))
            m_stopReason = StopReason::MaxTokens;
        else
            m_stopReason = m_sawFunctionCall ? StopReason::ToolUse : StopReason::EndTurn;
    }
    if (!candidate.content)
        return;
    for (const GeminiPart &part : candidate.content->parts) {
        if (const auto *text = std::get_if<QString>(&part.part)) {
            if (!text->isEmpty())
                out.push(ModelText {*text});
        } else if (const auto *call = std::get_if<GeminiFunctionCall>(&part.part)) {
            m_pending.append(ToolUseBlock {makeToolUseId(call->name), call->name, inputText(*call)});
            m_stopReason = StopReason::ToolUse;
            m_sawFunctionCall = true;
        }
    }
}

void GeminiStreamReader::finish(const ModelResponseStream &out)
{
    // Without a finish reason the reply was cut off; reporting success would end a turn that
    // never finished.
    if (!m_sawFinishReason)
        throw GeminiError::streamingError(cutOffDetail());
    for (ToolUseBlock &use : m_pending)
        out.push(std::move(use));
    m_pending.clear();
    out.push(ModelDone {m_stopReason, m_usage});
}

std::exception_ptr GeminiStreamReader::refusedError(int statusCode, const QByteArray &body) const
{
    // The body's own code is not used: the HTTP status is the one the retry rules read.
    if (const auto error = GeminiWire::decode<GeminiErrorResponse>(body))
        return std::make_exception_ptr(GeminiError::httpError(statusCode, error->error.message));
    return std::make_exception_ptr(GeminiError::httpError(statusCode, QString::fromUtf8(body)));
}

std::exception_ptr GeminiStreamReader::invalidResponseError() const
{
    return std::make_exception_ptr(GeminiError::invalidResponse());
}

std::exception_ptr GeminiStreamReader::streamingError(const QString &detail) const
{
    return std::make_exception_ptr(GeminiError::streamingError(detail));
}

} // namespace kestrune
