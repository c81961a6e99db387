#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kestrune {

// One skill file as the loader read it.
struct SkillDefinition {
    QString id; // the file name without ".md"
    QString name;
    QString description;
    bool enabled = true;
    bool isSystem = false;
    QString body;
    QString filePath;

    bool operator==(const SkillDefinition &) const = default;
};

// The parts of the system prompt that the user's files and the application's own watch supply.
// The agent only declares this seam; the automation layer implements it and the application
// installs it at launch. Without it those sections are left out.
class PromptSources {
public:
    virtual ~PromptSources() = default;

    // The agent playbook's body, which opens every prompt.
    virtual QString agentPlaybook() = 0;
    // The instruction files for `projectDir`, formatted; nothing when there are none.
    virtual std::optional<QString> instructions(const std::optional<QString> &projectDir) = 0;
    // Lessons from past runs; nothing when there are none.
    virtual std::optional<QString> lessons() = 0;
    // Every skill, in file-name order; the prompt takes the enabled ones that fit the request.
    virtual QList<SkillDefinition> skills() = 0;
    // The last self-diagnosis, if one was made.
    virtual std::optional<QString> lastHealthSection() = 0;
};

using PromptSourcesPtr = std::shared_ptr<PromptSources>;

// The sources every prompt is built from from now on (main thread). Null removes them.
void installPromptSources(PromptSourcesPtr sources);
PromptSourcesPtr installedPromptSources();

} // namespace kestrune
