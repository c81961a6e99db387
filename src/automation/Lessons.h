#pragma once

#include <QString>
#include <optional>

namespace kestrune {

// The system-prompt section "## Lessons from Past Tasks" with the recent lessons of earlier
// runs, or nothing when there is no lesson.
std::optional<QString> lessonsPromptSection();

} // namespace kestrune
