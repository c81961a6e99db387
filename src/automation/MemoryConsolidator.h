#pragma once

#include <QDateTime>

namespace kestrune::MemoryConsolidator {

// Once more than 30 reflexion memories exist, folds those older than seven days before `now`
// into one feedback memory (distinct lessons, most used tools, most frequent error sources)
// and deletes the oldest folded ones, down to 29 reflexions where enough are old. Works on the
// entries' text alone. Synchronous; never throws.
void consolidate(const QDateTime &now);

} // namespace kestrune::MemoryConsolidator
