#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

// The built-in agent playbook: the first section of every system prompt.
struct AgentPlaybook {
    QString name;
    QString body;
};

namespace Playbooks {

// The content version of the four rewritable reference playbooks this build ships.
constexpr int contentVersion = 3;

// The built-in agent playbook, its body trimmed; an empty body gives way to fallbackPrompt().
AgentPlaybook agentPlaybook();
// The same reading of any playbook text: `name` (else "Kestrune") and the trimmed body.
AgentPlaybook parseAgentPlaybook(const QString &text);
// The one-line prompt that stands in for an empty playbook body.
QString fallbackPrompt();

// The playbooks folder of the application-support folder.
QString directory();
// The files written into it: the four rewritable ones, SITES.md and HEARTBEAT.md.
QStringList fileNames();
// A shipped text by file name ("HEARTBEAT.md", "SITES.md", ...); empty for another name.
QString builtInText(const QString &fileName);

// Creates the folder and a missing HEARTBEAT.md (never replacing the user's), then
// ensurePlaybooks(). Called once at launch.
void ensureHeartbeatFile();
// Writes the reference playbooks: the four rewritable ones over the user's copies once when the
// stored content version is older than this build's, else only where missing; SITES.md only
// where missing. A file that cannot be written is logged and the others still are.
void ensurePlaybooks();
// HEARTBEAT.md word for word; the built-in text when the file is missing, unreadable, not UTF-8
// or blank.
QString heartbeatPrompt();

} // namespace Playbooks
} // namespace kestrune
