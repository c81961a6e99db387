#include "automation/Lessons.h"

namespace kestrune {

std::optional<QString> lessonsPromptSection()
{
    // Lessons are gathered from the reflexion memories once the lessons reader exists; until
    // then there is none to offer.
    return std::nullopt;
}

} // namespace kestrune
