#pragma once

#include "tools/FileRevert.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

class ActivityStepModel;

// The revert of a step's file writes (its own, or each file a sub-agent overwrote within it): the
// confirmation it waits for, then the restore on the thread pool, one file after another, whose
// outcome the step's row shows. Main thread.
class FileRevertPrompt : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ActivityViewModel")
    // The revert waiting for its confirmation: {stepId, title, message, button}; empty when none.
    Q_PROPERTY(QVariantMap prompt READ prompt NOTIFY promptChanged)

public:
    // `steps` outlives the prompt.
    explicit FileRevertPrompt(ActivityStepModel &steps, QObject *parent = nullptr);

    QVariantMap prompt() const;

    // Asks for the confirmation of the step's revert; nothing for a step without a backup or
    // one already reverted.
    Q_INVOKABLE void request(const QString &stepId);
    Q_INVOKABLE void cancel();
    // Runs the confirmed revert on the thread pool; the step's status follows when it ends.
    Q_INVOKABLE void confirm();

Q_SIGNALS:
    void promptChanged();

private:
    QCoro::Task<> restore(QList<FileRevert::Plan> plans, QUuid stepId);

    ActivityStepModel &m_steps;
    std::optional<QList<FileRevert::Plan>> m_plans;
    QUuid m_stepId;
};

} // namespace kestrune
