#pragma once

#include "core/CancellationToken.h"
#include "core/ModelProvider.h"
#include "core/Tool.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// The loop of one sub-agent: its own conversation, system prompt and tools, run to the end
// inside one call of the `agent` tool. One runner per call; nothing of its run is stored.
// Its tool calls take the executor's road (tool switches, hooks, time-out). It cannot ask the
// user anything, so a call that the parent run would hold for approval is refused, unless the
// parent run never asks (fullAuto, yolo, or an unattended run). Main thread.
class SubagentRunner {
public:
    enum class State { Pending, Running, Done, Error };
    struct SubagentStatus {
        State state = State::Pending;
        QString text; // the result when done, the message on error
        bool operator==(const SubagentStatus &) const = default;
    };

    explicit SubagentRunner(bool parentUnattended = false);

    QUuid id() const { return m_id; }
    const SubagentStatus &status() const { return m_status; }

    // Runs the sub-agent for at most `stepLimit` tool-use steps (0 makes no request) and gives
    // the text of its last turn that had text. Never fails: a streaming failure becomes the
    // result text unless an earlier turn had text. `systemPrompt` absent: defaultSystemPrompt.
    // Stops, with what it has, when `cancel` fires. The runner must outlive the task.
    QCoro::Task<QString> run(QString task, QList<ToolPtr> tools, ModelProviderPtr provider, QString model,
        std::optional<QString> systemPrompt, int stepLimit, CancellationToken cancel = {});

    // The files the sub-agent's writes overwrote so far, each with what undoing it needs and its
    // hold: the parent's step carries them, so that each can be reverted.
    const QList<FileWriteRecord> &fileWrites() const { return m_fileWrites; }

    static QString defaultSystemPrompt(int stepLimit);
    // Whether the parent run's approval rule would hold this call.
    bool parentWouldHold(const QString &toolName, const QString &input) const;
    // The error result of a held call.
    static QString heldCallText(const QString &toolName);

    static constexpr int maxTokens = 4096;
    static constexpr double toolTimeoutSeconds = 60.0;

private:
    QUuid m_id = QUuid::createUuid();
    SubagentStatus m_status;
    bool m_parentUnattended = false;
    QList<FileWriteRecord> m_fileWrites;
};

} // namespace kestrune
