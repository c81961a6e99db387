#pragma once

#include <QList>
#include <QString>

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

namespace SkillLoader {

// Every skill file of the `skills` folder in ascending file-name order; empty when the folder
// is missing.
QList<SkillDefinition> loadAll();

} // namespace SkillLoader
} // namespace kestrune
