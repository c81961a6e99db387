#pragma once

#include "agent/PromptSources.h"

#include <QList>
#include <QMap>
#include <QString>

namespace kestrune {

namespace SkillLoader {

// A front-matter block split from its text: the fields between the two "---" lines and what
// follows them.
struct FrontMatter {
    QMap<QString, QString> fields;
    QString body;
    bool hasBlock = false; // false: no block was found and `body` is the whole text untouched

    bool operator==(const FrontMatter &) const = default;
};

// One shipped skill: its file name in the `skills` folder and the file's complete text.
struct BuiltInSkill {
    QString fileName;
    QString text;
};

// Reads the block at the head of `text`. Lines end at every line-break character, one at a
// time (CR LF gives an empty line between); field names are case-sensitive, a later line wins.
FrontMatter parseFrontMatter(const QString &text);
// "---", `name`, `description`, `enabled`, `system` (when present), the other fields in code-point
// order, "---", an empty line and the body unchanged. A line break inside a name or value becomes
// a blank, so no value can add a line of its own to the block.
QString serializeFrontMatter(const QMap<QString, QString> &fields, const QString &body);
SkillDefinition parseSkill(const QString &text, const QString &filePath);

// The `skills` folder of the application-support folder (not created here).
QString directory();
// A skill file that was not loaded: its file name and why, in words.
struct Unloaded {
    QString fileName;
    QString why;

    bool operator==(const Unloaded &) const = default;
};

// Every "*.md" file of the folder in code-point order of file name; a file that cannot be read
// or is not UTF-8 is left out, logged once for each reason, and added to `unloaded` when given.
// Empty when the folder is missing. Read afresh at every call.
QList<SkillDefinition> loadAll(QList<Unloaded> *unloaded = nullptr);
// Rewrites the skill's file with `enabled` set to "true" or "false".
void setEnabled(bool enabled, const SkillDefinition &skill);
// Removes a user skill's file; a built-in skill is kept.
void deleteSkill(const SkillDefinition &skill);
// Writes a new user skill named after `name`; false when its file exists or cannot be written.
[[nodiscard]] bool createSkill(const QString &name, const QString &description, const QString &body);
// The file name a skill of that name gets: "My Skill" gives "my-skill.md".
QString fileNameFor(const QString &name);

// The shipped skills in catalogue order, each with its shipped on/off state in its text.
const QList<BuiltInSkill> &builtInSkills();
// Writes every missing built-in file and gives every built-in file its `system: true` line back;
// an existing file is otherwise left as the user has it. Called once at launch.
void installBuiltInSkills();
// Writes the shipped text back over a built-in skill's file; nothing for a user skill or a
// file name the catalogue does not hold.
void resetToDefault(const SkillDefinition &skill);

} // namespace SkillLoader
} // namespace kestrune
