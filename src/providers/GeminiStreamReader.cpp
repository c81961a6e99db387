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

bool GeminiStreamReader::isMadeUpToolUseId(const QString &id, const QString &functionName)
{
    const qsizetype uuidLength = 36;
    const QString prefix = QStringLiteral("call_") + functionName + QLatin1Char('_');
    if (id.size() != prefix.size() + uuidLength || !id.startsWith(prefix))
        return false;
    const QStringView uuid = QStringView(id).sliced(prefix.size());
    return !QUuid::fromString(uuid).isNull() && uuid.toString() == uuid.toString().toUpper();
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
            m_inputTokens = *usage->promptTokenCount;
        if (usage->candidatesTokenCount)
            m_answerTokens = *usage->candidatesTokenCount;
        if (usage->thoughtsTokenCount)
            m_thoughtTokens = *usage->thoughtsTokenCount;
    }
    return Next::Continue;
}

void GeminiStreamReader::handleCandidate(const GeminiCandidate &candidate, const ModelResponseStream &out)
{
    if (candidate.finishReason) {
        m_finishReason = candidate.finishReason;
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
            // A thought is the model's reasoning summary: never shown or kept as its answer.
            if (!text->isEmpty() && !part.thought) {
                out.push(ModelText {*text});
                m_deliveredText = true;
            }
        } else if (const auto *call = std::get_if<GeminiFunctionCall>(&part.part)) {
            // The signature rides on the part, and only the first of parallel calls has one.
            const QString id = call->id && !call->id->isEmpty() ? *call->id : makeToolUseId(call->name);
            m_pending.append(ToolUseBlock {id, call->name, inputText(*call), part.thoughtSignature});
            m_stopReason = StopReason::ToolUse;
            m_sawFunctionCall = true;
        }
    }
}

void GeminiStreamReader::finish(const ModelResponseStream &out)
{
    // Without a finish reason the reply was cut off; reporting success would end a turn that
    // never finished.
    if (!m_finishReason)
        throw GeminiError::streamingError(cutOffDetail());
    // Stopped for safety, recitation, a malformed call and the like with nothing to show: an
    // empty success would hide why no answer came.
    const bool stoppedEarly
        = *m_finishReason != QLatin1String("STOP") && *m_finishReason != QLatin1String("MAX_TOKENS");
    if (stoppedEarly && !m_deliveredText && m_pending.isEmpty())
        throw GeminiError::streamingError(
            QStringLiteral("Gemini ended the reply without an answer (%1).").arg(*m_finishReason));
    for (ToolUseBlock &use : m_pending)
        out.push(std::move(use));
    m_pending.clear();
    // Thinking is output too, as the other services count it.
    out.push(ModelDone {m_stopReason, TokenUsage {m_inputTokens, m_answerTokens + m_thoughtTokens}});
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
