#pragma once

#include "providers/OpenAIWireFormat.h"
#include "providers/StreamLineHandler.h"

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>

namespace kestrune {

// Reads one accepted Zunfa reply, server-sent "data: " lines in the chat-completions form, with
// the OpenAI client's chunk decoder: text deltas as they arrive, a refusal as text; tool calls
// assembled from their fragments and handed on, in the order of their index, when the turn
// finishes with "tool_calls"; then one done item, once "[DONE]" or the end of the reply has
// brought any usage count sent after the finish reason. An error record before the finish
// fails the reply with its message. A member of another shape counts as missing; a line that
// is no chunk is skipped.
class ZunfaStreamReader : public StreamLineHandler {
public:
    Next handleLine(QByteArrayView line, const ModelResponseStream &out) override;
    void finish(const ModelResponseStream &out) override;
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override;
    std::exception_ptr invalidResponseError() const override;
    std::exception_ptr streamingError(const QString &detail) const override;

private:
    struct PendingCall {
        QString name;
        QString arguments;
    };

    Next handleChoice(const OpenAIChoice &choice, const ModelResponseStream &out);
    void readUsage(const QJsonObject &chunk);
    void readToolCallFragments(const QList<OpenAIToolCallDelta> &fragments);
    void pushToolUses(const ModelResponseStream &out);

    std::map<qint64, PendingCall> m_pendingCalls; // ordered by the calls' index
    TokenUsage m_usage;
    std::optional<StopReason> m_finished; // set by the finish reason
};

} // namespace kestrune
