#pragma once

#include "core/ModelProvider.h"
#include "core/Tool.h"

namespace kestrune::AgentToolFactory {

// The sub-agent tool `agent` over the run's provider and model, for ToolExecutor::makeWithAgent.
// `parentUnattended`: the run it serves never asks for approval, so the sub-agent may run
// every tool; otherwise it is refused what that run would hold for approval.
ToolPtr make(ModelProviderPtr provider, QString model, bool parentUnattended = false);

} // namespace kestrune::AgentToolFactory
