#pragma once

#include <QString>

namespace kestrune {

// The built-in agent playbook: the first section of every system prompt.
struct AgentPlaybook {
    QString name;
    QString body;
};

namespace Playbooks {

// The built-in agent playbook, its body trimmed; an empty body gives way to fallbackPrompt().
AgentPlaybook agentPlaybook();
// The one-line prompt that stands in for an empty playbook body.
QString fallbackPrompt();

} // namespace Playbooks
} // namespace kestrune
