/*
 * Holds one file revert between the user's request and the answer, then runs it. The presence of
 * m_plans is what marks a prompt as open: request() fills it, prompt() describes it, and cancel()
 * or confirm() empties it.
 */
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
    if (!m_plans)
        return {};
    const QString title = m_plans->size() == 1 ? m_plans->constFirst().confirmationTitle()
                                               : QStringLiteral("Restore the files to their state before this step?");
    return {{QStringLiteral("stepId"), m_stepId.toString(QUuid::WithoutBraces)}, {QStringLiteral("title"), title},
        {QStringLiteral("message"), FileRevert::confirmationMessage(*m_plans)},
        {QStringLiteral("button"), FileRevert::confirmButton(*m_plans)}};
}

void FileRevertPrompt::request(const QString &stepId)
{
    const QUuid id = QUuid::fromString(stepId);
    const std::optional<TaskStep> step = m_steps.step(id);
    // An unknown step, or one that already has a revert status, returns here and leaves a prompt
    // that is already open untouched.
    if (!step || !m_steps.revertStatus(id).isEmpty())
        return;
    QList<FileRevert::Plan> plans = FileRevert::plans(*step);
    if (plans.isEmpty())
        return;
    m_plans = std::move(plans);
    m_stepId = id;
    Q_EMIT promptChanged();
}

void FileRevertPrompt::cancel()
{
    if (!m_plans)
        return;
    m_plans.reset();
    Q_EMIT promptChanged();
}

void FileRevertPrompt::confirm()
{
    if (!m_plans)
        return;
    // Emptying m_plans before the restore starts closes the prompt at once and makes a second
    // confirm() return early.
    QList<FileRevert::Plan> plans = *std::exchange(m_plans, std::nullopt);
    Q_EMIT promptChanged();
    restore(std::move(plans), m_stepId);
}

QCoro::Task<> FileRevertPrompt::restore(QList<FileRevert::Plan> plans, QUuid stepId)
{
    // This object may be gone when the restore ends, so the status is written only through the
    // guarded pointer. stepId is a copy because m_stepId may by then belong to a newer request.
    QPointer<FileRevertPrompt> self(this);
    const QString status = co_await FileRevert::restoreAllInBackground(std::move(plans));
    if (self)
        self->m_steps.setRevertStatus(stepId, status);
}

} // namespace kestrune
