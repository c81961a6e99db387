#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrune::InstructionLoader {

// One instruction file that exists and has content.
struct InstructionFile {
    QString level; // "global", "project" or "local"
    QString path;
    QString content; // trimmed, never empty

    bool operator==(const InstructionFile &) const = default;
};

// AGENT.md in ~/.kestrune, then AGENT.md and AGENT.local.md in `projectPath` when one is given
// (taken as it is: no "~" expansion, a relative path is relative to the current folder).
// Missing and empty files are left out; an unreadable file is logged and left out. Read afresh
// at every call, so an edit applies to the next prompt.
QList<InstructionFile> loadInstructions(const std::optional<QString> &projectPath);

// One "## Instructions (<level>)" block per file, separated by an empty line; empty for none.
QString formatInstructions(const QList<InstructionFile> &files);

// The file's trimmed text; nothing when it is missing, unreadable or blank.
std::optional<QString> readInstructionFile(const QString &path);

} // namespace kestrune::InstructionLoader
