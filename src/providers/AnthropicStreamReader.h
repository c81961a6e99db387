#pragma once

#include "providers/ServerSentEventReader.h"
#include "providers/StreamLineHandler.h"

#include <QString>

namespace kestrune {

// Reads the server-sent events of one accepted Anthropic reply: text as it arrives, each tool
// use when its content block closes, and at the end one done with the stop reason and usage.
// An "error" event fails the stream; payloads that do not decode are skipped.
class AnthropicStreamReader : public StreamLineHandler {
public:
    Next handleLine(QByteArrayView line, const ModelResponseStream &out) override;
    void finish(const ModelResponseStream &out) override;
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override;
    std::exception_ptr invalidResponseError() const override;
    std::exception_ptr streamingError(const QString &detail) const override;

    // One line of the reply: event lines set the current event kind, data lines are read by it.
    void parseStreamLine(QByteArrayView line, const ModelResponseStream &out);

private:
    enum class Event {
        Unhandled, // none yet, ping, or a kind this client does not read
        MessageStart,
        ContentBlockStart,
        ContentBlockDelta,
        ContentBlockStop,
        MessageDelta,
        MessageStop,
        Error,
    };
    static Event eventKind(QByteArrayView name);

    void handleData(Event event, QByteArrayView payload, const ModelResponseStream &out);

    ServerSentEventReader m_lines;
    QString m_toolId;
    QString m_toolName;
    QString m_toolInput;
    qint64 m_rememberedInputTokens = 0;
    TokenUsage m_usage;
    StopReason m_stopReason = StopReason::EndTurn;
    bool m_messageStopped = false;
};

} // namespace kestrune
