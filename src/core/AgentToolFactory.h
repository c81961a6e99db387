#pragma once

#include "core/ModelProvider.h"
#include "core/Tool.h"

namespace kestrune::AgentToolFactory {

// The sub-agent tool `agent` over the run's provider and model, for ToolExecutor::makeWithAgent.
// Returns nullptr while no sub-agent tool is built into the application.
ToolPtr make(ModelProviderPtr provider, QString model);

} // namespace kestrune::AgentToolFactory
