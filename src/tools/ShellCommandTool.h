#pragma once

#include "tools/BuiltinTool.h"

namespace kestrune {

struct ProcessOutcome;

// shell_command: runs one command line through zsh (bash where zsh is missing) in a working
// folder under a time-out and returns standard output and standard error as one capped text.
class ShellCommandTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    static constexpr qint64 defaultTimeoutSeconds = 30;
    static constexpr qsizetype outputCharacterCap = 50000;
    // The last line of a result whose command left something running in the background.
    static inline const QString backgroundNote = QStringLiteral(
        "[A process started by this command is still running in the background; it will be ended when Kestrune "
        "quits.]");

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    // The result text for a finished (or timed-out) run.
    static QString formatOutput(const ProcessOutcome &outcome, qint64 timeoutSeconds);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
