/*
 * Collects streamed text, calls and results into one open turn and hands it out as stamped
 * messages. m_calls and m_results grow and shrink together, so an index means the same call in
 * both. takeAnswered and close both end in takeOpen, which empties the turn; dropAttempt cuts it
 * back to the marks keepAttempt last set.
 */
#include "chat/RunTranscript.h"

namespace kestrune {

RunTranscript::RunTranscript(QUuid sessionId, QDateTime after)
    : m_sessionId(sessionId)
    , m_lastCreatedAt(std::move(after))
{
}

void RunTranscript::addText(const QString &text)
{
    m_text += text;
}

void RunTranscript::addToolCall(const QString &name, const QString &id, const QString &input)
{
    m_calls.append(ToolUseBlock {id, name, input});
    m_results.append(std::nullopt);
}

void RunTranscript::addToolResult(const QString &id, const QString &content, bool isError)
{
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        // An id may repeat: a second result with it goes to the next unanswered call, and one that
        // matches none is ignored.
        if (m_calls[i].id == id && !m_results[i]) {
            m_results[i] = ToolResultBlock {id, content, isError};
            return;
        }
    }
}

QList<Message> RunTranscript::takeAnswered()
{
    // Text alone stays open until close, since only calls can be answered.
    if (m_calls.isEmpty() || !unansweredIds().isEmpty())
        return {};
    return takeOpen(QString(), std::nullopt);
}

QList<Message> RunTranscript::close(const QString &unanswered, std::optional<qint64> tokenCount)
{
    if (m_text.isEmpty() && m_calls.isEmpty())
        return {};
    return takeOpen(unanswered, tokenCount);
}

QStringList RunTranscript::unansweredIds() const
{
    QStringList ids;
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        if (!m_results[i])
            ids.append(m_calls[i].id);
    }
    return ids;
}

void RunTranscript::dropAttempt()
{
    // With "abc" kept and "de" streamed since, the text is cut back to 3 characters.
    m_text.truncate(m_attemptText);
    m_calls.resize(m_attemptCalls);
    m_results.resize(m_attemptCalls);
}

void RunTranscript::keepAttempt()
{
    m_attemptText = m_text.size();
    m_attemptCalls = m_calls.size();
}

QList<Message> RunTranscript::takeOpen(const QString &unanswered, std::optional<qint64> tokenCount)
{
    QList<ContentBlock> turn;
    if (!m_text.isEmpty())
        turn.append(TextBlock {m_text});
    QList<ContentBlock> results;
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        turn.append(m_calls[i]);
        results.append(m_results[i].value_or(ToolResultBlock {m_calls[i].id, unanswered, true}));
    }
    QList<Message> messages {stamped(MessageRole::Assistant, std::move(turn), tokenCount)};
    if (!results.isEmpty())
        messages.append(stamped(MessageRole::Tool, std::move(results)));
    m_text.clear();
    m_calls.clear();
    m_results.clear();
    // Puts both marks back to 0; a stale call mark would make the resize in dropAttempt add blank
    // calls.
    keepAttempt();
    return messages;
}

Message RunTranscript::stamped(MessageRole role, QList<ContentBlock> content, std::optional<qint64> tokenCount)
{
    Message message = Message::make(m_sessionId, role, std::move(content), tokenCount);
    // A message made at .500 when the last one also has .500 gets .501.
    if (m_lastCreatedAt.isValid() && message.createdAt <= m_lastCreatedAt)
        message.createdAt = m_lastCreatedAt.addMSecs(1);
    m_lastCreatedAt = message.createdAt;
    return message;
}

} // namespace kestrune
