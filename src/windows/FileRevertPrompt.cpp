#include "windows/FileRevertPrompt.h"

#include "windows/ActivityStepModel.h"

#include <QPointer>

namespace kestrune {

FileRevertPrompt::FileRevertPrompt(ActivityStepModel &steps, QObject *parent)
    : QObject(parent)
    , m_steps(steps)
{
}

QVariantMap FileRevertPrompt::prompt() const
{
    if (!m_plan)
        return {};
    return {{QStringLiteral("stepId"), m_stepId.toString(QUuid::WithoutBraces)},
        {QStringLiteral("title"), m_plan->confirmationTitle()},
        {QStringLiteral("message"), m_plan->confirmationMessage()},
        {QStringLiteral("button"), m_plan->confirmButton()}};
}

void FileRevertPrompt::request(const QString &stepId)
{
    const QUuid id = QUuid::fromString(stepId);
    const std::optional<TaskStep> step = m_steps.step(id);
    if (!step || !step->undoToken || !m_steps.revertStatus(id).isEmpty())
        return;
    m_plan = FileRevert::plan(*step);
    m_stepId = id;
    Q_EMIT promptChanged();
}

void FileRevertPrompt::cancel()
{
    if (!m_plan)
        return;
    m_plan.reset();
    Q_EMIT promptChanged();
}

void FileRevertPrompt::confirm()
{
    if (!m_plan)
        return;
    FileRevert::Plan plan = *std::exchange(m_plan, std::nullopt);
    Q_EMIT promptChanged();
    restore(std::move(plan), m_stepId);
}

QCoro::Task<> FileRevertPrompt::restore(FileRevert::Plan plan, QUuid stepId)
{
    QPointer<FileRevertPrompt> self(this);
    const QString status = co_await FileRevert::restoreInBackground(std::move(plan));
    if (self)
        self->m_steps.setRevertStatus(stepId, status);
}

} // namespace kestrune
