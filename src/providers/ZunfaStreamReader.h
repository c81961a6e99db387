#pragma once

#include "providers/StreamLineHandler.h"

#include <QJsonObject>
#include <QString>
#include <map>

namespace kestrune {

// Reads one accepted Zunfa reply, server-sent "data: " lines in the chat-completions form:
// text deltas as they arrive; tool calls assembled from their fragments and handed on, in
// the order of their index, when the turn finishes with "tool_calls"; then one done item.
// Whatever lacks the expected shape is skipped.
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

    void readUsage(const QJsonObject &chunk);
    void readDelta(const QJsonObject &delta, const ModelResponseStream &out);
    void readToolCallFragments(const QJsonArray &fragments);
    void pushToolUses(const ModelResponseStream &out);

    std::map<qint64, PendingCall> m_pendingCalls; // ordered by the calls' index
    TokenUsage m_usage;
    QString m_serverError; // the message of the last error chunk
};

} // namespace kestrune
