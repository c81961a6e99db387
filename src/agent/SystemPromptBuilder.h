#pragma once

#include "agent/PromptSources.h"
#include "core/Message.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// The system prompt of an agent run, assembled afresh at every call from the agent playbook,
// instruction files, granted folders, memories, lessons, a pending task, the browser daemon's
// state, the provider, the autonomy level, the skills that fit the request, recent errors and
// the last self-diagnosis. A non-empty `overridePrompt` is returned as it is and nothing is
// read. `latestUserText` picks the skills; absent or empty, every enabled skill is included.
// Never fails: a source that yields nothing is left out. Reads files on the caller's thread.
QString buildSystemPrompt(const std::optional<QString> &overridePrompt = std::nullopt,
    const std::optional<QString> &latestUserText = std::nullopt);

// The skills among `enabledSkills` that fit `userText`, in their given order.
QList<SkillDefinition> selectRelevantSkills(
    const QList<SkillDefinition> &enabledSkills, const std::optional<QString> &userText);

// The text of the newest user message of `history` (its text blocks joined), or nothing when
// there is no user message.
std::optional<QString> latestUserText(const QList<Message> &history);

// The log file the browser daemon writes; its existence tells the prompt the daemon is set up.
QString browserDaemonLogPath();

} // namespace kestrune
