/*
 * Fills the agent's hook and prompt-source interfaces with the automation classes. The adapter
 * keeps no state: a call goes straight to the loader behind it, and nothing is cached here between
 * two prompts.
 */
#include "automation/AutomationWiring.h"

#include "automation/HooksManager.h"
#include "automation/InstructionLoader.h"
#include "automation/Lessons.h"
#include "automation/Playbooks.h"
#include "automation/ScheduledTaskTool.h"
#include "automation/SelfHealEngine.h"
#include "automation/SkillLoader.h"

#include <memory>

namespace kestrune {

namespace {

class AutomationPromptSources final : public PromptSources {
public:
    QString agentPlaybook() override { return Playbooks::agentPlaybook().body; }
    std::optional<QString> instructions(const std::optional<QString> &projectDir) override
    {
        const QList<InstructionLoader::InstructionFile> files = InstructionLoader::loadInstructions(projectDir);
        // No files gives nothing rather than the formatted text of an empty list, so a caller can
        // leave the section out.
        if (files.isEmpty())
            return std::nullopt;
        return InstructionLoader::formatInstructions(files);
    }
    std::optional<QString> lessons() override { return lessonsPromptSection(); }
    QList<SkillDefinition> skills() override { return SkillLoader::loadAll(); }
    std::optional<QString> lastHealthSection() override { return SelfHealEngine::lastHealthPromptSection(); }
};

} // namespace

PromptSourcesPtr makeAutomationPromptSources()
{
    return std::make_shared<AutomationPromptSources>();
}

void wireAutomationIntoAgent()
{
    // Tools consult the hooks and prompts the sources, so this belongs before the agent's first
    // turn.
    installToolHooks(std::make_shared<HooksManager>());
    installPromptSources(makeAutomationPromptSources());
    installScheduledTaskTool();
}

} // namespace kestrune
