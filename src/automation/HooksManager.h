#pragma once

#include "agent/ToolHooks.h"
#include "automation/HooksFile.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrune {

// The user's shell commands from hooks.json, run around every tool call. The file is read
// afresh at every run, so an edit applies from the next tool call; nothing is cached.
class HooksManager final : public ToolHooks {
public:
    // Without a path, hooks.json in the application-support folder, looked up at every run.
    explicit HooksManager(std::optional<QString> configPath = std::nullopt);

    static QString defaultPath();
    // Writes {"hooks":[]} (mode 0600) when nothing exists at the path; a failure is silent.
    static void ensureHooksFile(const QString &path = defaultPath());

    // The enabled entries in file order; none when the file is missing, refused (another
    // owner, writable by others) or does not decode.
    QList<HookConfig> loadHooks() const;

    // How one hook run ended. A capped output is never read as an answer.
    struct ShellRun {
        enum class Status { Finished, Failed, Cancelled };
        Status status = Status::Finished;
        QByteArray output; // Finished
        QString error; // Failed: the launch error or the time-out, for the log line
    };
    // One child: the shell with "-c" and `command`, the whole environment, `input` on its
    // standard input, standard error discarded, in a process group of its own that the
    // time-out or `cancel` ends (terminate, then kill after a second).
    static QCoro::Task<ShellRun> executeShellHook(
        QString command, QByteArray input, double timeoutSeconds, CancellationToken cancel = {});

    QCoro::Task<std::optional<QString>> runPreToolHooks(
        QString toolName, QString inputJson, CancellationToken cancel) override;
    QCoro::Task<QString> runPostToolHooks(
        QString toolName, QString inputJson, QString resultText, bool isError, CancellationToken cancel) override;

private:
    QString configPath() const { return m_configPath.value_or(defaultPath()); }

    std::optional<QString> m_configPath;
};

} // namespace kestrune
