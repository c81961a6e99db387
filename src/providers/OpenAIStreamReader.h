#pragma once

#include "providers/OpenAIWireFormat.h"
#include "providers/StreamLineHandler.h"

#include <QList>
#include <QString>

namespace kestrune {

// Reads the "data: " lines of one accepted chat-completions reply: text as it arrives, tool-call
// fragments merged until the end, then the tool uses and one done with the stop reason and the
// usage. "[DONE]" ends the reply; a data line holding an error record fails it. A reply that ends
// before any finish reason or "[DONE]" was cut off and fails as a lost connection; one the content
// filter stopped before any answer fails too. A refusal is the reply's text.
class OpenAIStreamReader : public StreamLineHandler {
public:
    Next handleLine(QByteArrayView line, const ModelResponseStream &out) override;
    void finish(const ModelResponseStream &out) override;
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override;
    std::exception_ptr invalidResponseError() const override;
    std::exception_ptr streamingError(const QString &detail) const override;

private:
    // One tool call being assembled from its fragments.
    struct PendingCall {
        std::optional<qint64> index; // as the host numbered it, when it did
        QString id;
        QString name;
        QString arguments;
    };

    void handleChunk(const OpenAIChunk &chunk, const ModelResponseStream &out);
    void merge(const OpenAIToolCallDelta &delta);
    PendingCall &callFor(const OpenAIToolCallDelta &delta);
    // The final step: the tool uses in index order, then the done.
    void close(const ModelResponseStream &out);

    QList<PendingCall> m_calls; // in order of their first fragment
    StopReason m_stopReason = StopReason::EndTurn;
    TokenUsage m_usage;
    bool m_sawFinishReason = false;
    bool m_contentFiltered = false; // the last finish reason was "content_filter"
    bool m_deliveredText = false;
};

} // namespace kestrune
