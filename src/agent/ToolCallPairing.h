#pragma once

#include "core/Message.h"

#include <QList>
#include <QString>

namespace kestrune {

// The result given to a stored call that never got one.
inline QString notRunResult()
{
    return QStringLiteral("Not run: the run ended before this call.");
}

// A history a provider accepts: each tool call of an assistant message is answered by the tool
// message right after it, in call order, a call without a result getting `unanswered` as an
// error result; a result that answers no call of the message before it is left out. Providers
// refuse a history that breaks either rule, and one can come from a cut made by compaction or
// from a conversation stored before its calls were answered. Messages that need no change are
// returned as they were.
QList<Message> pairToolCalls(QList<Message> messages, const QString &unanswered);

// A history every provider's turn rules accept, made from a stored, compacted one: no text block
// that is empty or blank (a message left with nothing is left out), tool calls paired as
// pairToolCalls does, a fresh id for a call whose id is empty or taken by an earlier call (its
// result follows it), and nothing in front of the first user message. The user's own text is
// never dropped.
QList<Message> requestHistory(QList<Message> messages, const QString &unanswered = notRunResult());

} // namespace kestrune
