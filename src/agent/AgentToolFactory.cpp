/*
 * Builds the sub-agent tool from its built-in table entry, which supplies the name, description
 * and approval flag, plus the run's own provider and model.
 */
#include "agent/AgentToolFactory.h"

#include "agent/AgentTool.h"
#include "tools/BuiltinToolInfo.h"

namespace kestrune::AgentToolFactory {

ToolPtr make(ModelProviderPtr provider, QString model, bool parentUnattended)
{
    const BuiltinToolInfo::Entry &entry = BuiltinToolInfo::agent();
    return std::make_shared<AgentTool>(entry.name, entry.description, entry.requiresConfirmation, std::move(provider),
        std::move(model), parentUnattended);
}

} // namespace kestrune::AgentToolFactory
