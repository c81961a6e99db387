#pragma once

#include "providers/GeminiWireFormat.h"
#include "providers/StreamLineHandler.h"

#include <QList>

namespace kestrune {

// Reads the "data: " lines of one accepted Gemini reply: text as it arrives (thoughts left out),
// each function call kept as a tool use with its id and signature, and at the end the tool uses
// and one done with the stop reason and the last usage counts. Lines that do not decode are
// skipped. A reply that ends without any finish reason was cut off and fails as a lost
// connection; a blocked prompt fails, and so does a reply the service stopped (for safety,
// recitation, a malformed call, …) before it gave any answer.
class GeminiStreamReader : public StreamLineHandler {
public:
    Next handleLine(QByteArrayView line, const ModelResponseStream &out) override;
    void finish(const ModelResponseStream &out) override;
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override;
    std::exception_ptr invalidResponseError() const override;
    std::exception_ptr streamingError(const QString &detail) const override;

    // "call_<name>_<UUID in upper case>", for a call that comes without an id of its own: the
    // conversation needs one.
    static QString makeToolUseId(const QString &functionName);
    // Whether `id` is of that made-up form for a call of `functionName`; such an id means
    // nothing to the service and is not sent back.
    static bool isMadeUpToolUseId(const QString &id, const QString &functionName);

private:
    void handleCandidate(const GeminiCandidate &candidate, const ModelResponseStream &out);

    QList<ToolUseBlock> m_pending;
    StopReason m_stopReason = StopReason::EndTurn;
    qint64 m_inputTokens = 0;
    qint64 m_answerTokens = 0;
    qint64 m_thoughtTokens = 0;
    std::optional<QString> m_finishReason; // the last one seen
    bool m_sawFunctionCall = false;
    bool m_deliveredText = false;
};

} // namespace kestrune
