#pragma once

#include "agent/PromptSources.h"

#include <QList>
#include <QString>

namespace kestrune {

namespace SkillLoader {

// Every skill file of the `skills` folder in ascending file-name order; empty when the folder
// is missing.
QList<SkillDefinition> loadAll();

} // namespace SkillLoader
} // namespace kestrune
