#pragma once

#include "agent/PromptSources.h"
#include "agent/ToolHooks.h"

namespace kestrune {

// The automation layer's side of the agent's two seams: the user's hooks around tool calls,
// and the playbook, instruction files, lessons, skills and last health check of the prompt.
ToolHooksPtr makeAutomationToolHooks();
PromptSourcesPtr makeAutomationPromptSources();

// Installs both and the scheduled_task tool among the built-in tools; the application calls
// this once at launch, tests that need them in init.
void installAutomationSeams();

} // namespace kestrune
