#pragma once

#include "core/Message.h"

#include <QList>

namespace kestrune {

// Shortens a stored conversation before a run: the newest messages up to a budget in
// characters (grapheme clusters), the first message when it carries substance, the user's
// message that the kept turns answer when the cut would leave them in front, and one-line
// summaries in place of the older tool results. Works on values only and never fails.

inline constexpr int defaultCompactionTokenBudget = 90000;
inline constexpr int defaultCharactersPerToken = 4;
inline constexpr int defaultToolResultsKept = 4;

// `messages` oldest first; the result is oldest first too.
QList<Message> compactHistory(const QList<Message> &messages, int tokenBudget = defaultCompactionTokenBudget,
    int charactersPerToken = defaultCharactersPerToken, int toolResultsKept = defaultToolResultsKept);

// Every tool-role message older than the newest `toolResultsKept` ones gets summarised results.
QList<Message> compressOldToolResults(QList<Message> messages, int toolResultsKept);

// The same message with each tool result summarised and no token count.
Message compressToolMessage(const Message &message);

// A tool result becomes "[Compressed: <first line, 80 characters>... (<length> chars)]";
// any other block comes back unchanged.
ContentBlock compressToolResult(const ContentBlock &block);

// What a message counts against the budget, in characters.
qint64 compactionSize(const Message &message);

} // namespace kestrune
