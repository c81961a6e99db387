#pragma once

#include "core/Message.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kestrune {

// What a chat run adds to its conversation, built from the run's events: each assistant turn
// (its text, then its tool calls) followed by one tool message with a result for every call of
// it, in call order. A turn is handed out to be stored once each of its calls has its result;
// the end of the run hands out what is still open and answers every call that never ran, so a
// stored history never holds a call without its result, which providers refuse.
class RunTranscript {
public:
    // Its messages are stamped later than `after`, the message that started the run.
    explicit RunTranscript(QUuid sessionId = {}, QDateTime after = {});

    void addText(const QString &text);
    void addToolCall(const QString &name, const QString &id, const QString &input);
    // Answers the first call of the open turn with this id that has no result yet.
    void addToolResult(const QString &id, const QString &content, bool isError);

    // The open turn and its tool message once every call of it has a result; else nothing.
    QList<Message> takeAnswered();
    // Ends the run: the open turn (with `tokenCount`) and, when it made calls, its tool message,
    // where each call without a result gets `unanswered` as an error result. Nothing when
    // nothing is open.
    QList<Message> close(const QString &unanswered, std::optional<qint64> tokenCount = std::nullopt);
    // The ids of the open turn's calls that have no result yet, in call order.
    QStringList unansweredIds() const;
    // A model request begins afresh after a failed one: what the failed attempt streamed since
    // the last result or note (its text and its calls) is dropped, so it is never stored or sent
    // back as the model's own words.
    void dropAttempt();
    // What came so far belongs to the answer: a later dropAttempt keeps it.
    void keepAttempt();

private:
    // Each message later than the one before: the store orders a conversation by time.
    Message stamped(MessageRole role, QList<ContentBlock> content, std::optional<qint64> tokenCount = std::nullopt);
    QList<Message> takeOpen(const QString &unanswered, std::optional<qint64> tokenCount);

    QUuid m_sessionId;
    QString m_text;
    QList<ToolUseBlock> m_calls;
    QList<std::optional<ToolResultBlock>> m_results; // one per call
    QDateTime m_lastCreatedAt;
    qsizetype m_attemptText = 0; // where the current attempt's text starts in m_text
    qsizetype m_attemptCalls = 0; // where its calls start in m_calls
};

} // namespace kestrune
