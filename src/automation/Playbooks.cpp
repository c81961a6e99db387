#include "automation/Playbooks.h"

namespace kestrune::Playbooks {

QString fallbackPrompt()
{
    // Says Linux: the model picks its commands by the platform it is told it runs on.
    return QStringLiteral("You are Kestrune, a helpful AI assistant running as a native Linux app.");
}

AgentPlaybook agentPlaybook()
{
    // The shipped playbook text comes with the playbook resources; until it does, its body is
    // empty and the fallback prompt takes its place.
    return AgentPlaybook {QStringLiteral("Kestrune"), fallbackPrompt()};
}

} // namespace kestrune::Playbooks
