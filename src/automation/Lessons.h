#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// Up to `limit` distinct lessons (case-insensitive) from the "LESSON:" lines of `text`, walking
// from its last line to its first, so the lesson nearest the end comes first.
QStringList extractLessonLines(const QString &text, int limit);

// Up to `limit` lessons of the reflexion memories, the newest reflexion's last lesson first;
// from the legacy memory.md only when there is no reflexion memory at all. Read afresh.
QStringList recentLessons(int limit);

// The system-prompt section "## Lessons from Past Tasks" with the five most recent lessons,
// or nothing when there is no lesson.
std::optional<QString> lessonsPromptSection();

} // namespace kestrune
