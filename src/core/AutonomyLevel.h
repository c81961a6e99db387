#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

enum class AutonomyLevel { AskAlways = 0, Smart = 1, FullAuto = 2, Yolo = 3 };

namespace Autonomy {

// 0 to 3 give a level; any other integer gives none.
std::optional<AutonomyLevel> fromRaw(qint64 raw);
// The raw `autonomyLevel` setting, read afresh; a missing key reads as 0.
qint64 storedRaw();
// The level as the agent loop applies it: missing is askAlways, out of range is smart.
AutonomyLevel current();
// "askAlways", "smart", "fullAuto", "yolo".
QString name(AutonomyLevel level);

const QStringList &autoApprovedTools();
const QStringList &blockedShellOperators();
const QStringList &safeShellCommands();

// Whether one tool call must wait for the user at `level`.
bool requiresApproval(AutonomyLevel level, const QString &toolName, const std::optional<QString> &input);
// Whether a shell_command input (its JSON text) is a read-only command that may run at smart.
bool isSafeShellCommand(const QString &input);

} // namespace Autonomy
} // namespace kestrune
