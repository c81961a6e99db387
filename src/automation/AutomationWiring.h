#pragma once

#include "agent/PromptSources.h"

namespace kestrune {

// The agent declares interfaces that the automation layer fills: the user's hooks around tool
// calls, and the prompt's playbook, instruction files, lessons, skills and last health check.

// The prompt's sources as the automation layer reads them.
PromptSourcesPtr makeAutomationPromptSources();

// Installs the hooks, the prompt sources and the scheduled_task tool among the built-in tools;
// the application calls this once at launch, tests that need them in init.
void wireAutomationIntoAgent();

} // namespace kestrune
