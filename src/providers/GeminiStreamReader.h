#pragma once

#include "providers/GeminiWireFormat.h"
#include "providers/StreamLineHandler.h"

#include <QList>

namespace kestrune {

// Reads the "data: " lines of one accepted Gemini reply: text as it arrives, each function call
// kept as a tool use with an id of its own, and at the end the tool uses and one done with the
// stop reason and the last usage counts. Lines that do not decode are skipped. A reply that ends
// without any finish reason was cut off and fails as a lost connection; a blocked prompt fails.
class GeminiStreamReader : public StreamLineHandler {
public:
    Next handleLine(QByteArrayView line, const ModelResponseStream &out) override;
    void finish(const ModelResponseStream &out) override;
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override;
    std::exception_ptr invalidResponseError() const override;
    std::exception_ptr streamingError(const QString &detail) const override;

    // "call_<name>_<UUID in upper case>": Gemini's calls carry no id, the conversation needs one.
    static QString makeToolUseId(const QString &functionName);

private:
    void handleCandidate(const GeminiCandidate &candidate, const ModelResponseStream &out);

    QList<ToolUseBlock> m_pending;
    StopReason m_stopReason = StopReason::EndTurn;
    TokenUsage m_usage;
    bool m_sawFunctionCall = false;
    bool m_sawFinishReason = false;
};

} // namespace kestrune
