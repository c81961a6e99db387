#pragma once

#include "core/Message.h"

#include <QList>
#include <QString>

namespace kestrune {

// A history a provider accepts: each tool call of an assistant message is answered by the tool
// message right after it, in call order, a call without a result getting `unanswered` as an
// error result; a result that answers no call of the message before it is left out. Providers
// refuse a history that breaks either rule, and one can come from a cut made by compaction or
// from a conversation stored before its calls were answered. Messages that need no change are
// returned as they were.
QList<Message> pairToolCalls(QList<Message> messages, const QString &unanswered);

} // namespace kestrune
