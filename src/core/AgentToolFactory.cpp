#include "core/AgentToolFactory.h"

namespace kestrune::AgentToolFactory {

ToolPtr make(ModelProviderPtr provider, QString model)
{
    // The sub-agent tool is made here once it exists.
    return nullptr;
}

} // namespace kestrune::AgentToolFactory
