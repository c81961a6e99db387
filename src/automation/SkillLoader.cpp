#include "automation/SkillLoader.h"

namespace kestrune::SkillLoader {

QList<SkillDefinition> loadAll()
{
    // Skill files are read once the skill loader exists; until then there is no skill.
    return {};
}

} // namespace kestrune::SkillLoader
