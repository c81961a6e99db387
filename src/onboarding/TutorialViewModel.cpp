/*
 * Moves through the tour with the stored setting as the only copy of the page number: the getters
 * read it afresh, and back(), next() and finish() write it. These emit nothing themselves; the
 * settings' change signal is what leads to currentStepChanged.
 */
#include "onboarding/TutorialViewModel.h"

#include "app/NotificationCenter.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

namespace kestrune {

namespace {
const QString stepKey = QString(SettingsKeys::tutorialCurrentStep);
}

TutorialViewModel::TutorialViewModel(int totalSteps, QObject *parent)
    : QObject(parent)
    , m_totalSteps(totalSteps)
{
    // The settings window may reset the step while the tour is open.
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == stepKey)
            Q_EMIT currentStepChanged();
    });
}

int TutorialViewModel::currentStep() const
{
    return int(UserSettings::instance().integer(stepKey, 0));
}

int TutorialViewModel::pageIndex() const
{
    const int step = currentStep();
    return step >= 0 && step < m_totalSteps ? step : 0;
}

int TutorialViewModel::highlightedCapsule() const
{
    const int step = currentStep();
    // Unlike pageIndex(), does not fall back to the first page: with five pages, a stored 7 gives
    // page 0, capsule -1 and the label "Step 8 of 5".
    return step >= 0 && step < m_totalSteps ? step : -1;
}

QString TutorialViewModel::stepIndicatorLabel() const
{
    return QStringLiteral("Step %1 of %2").arg(currentStep() + 1).arg(m_totalSteps);
}

void TutorialViewModel::back()
{
    if (backVisible())
        UserSettings::instance().setValue(stepKey, currentStep() - 1);
}

void TutorialViewModel::next()
{
    // With five pages the last move is from 3 to 4; at 4 the call does nothing.
    if (nextVisible())
        UserSettings::instance().setValue(stepKey, currentStep() + 1);
}

void TutorialViewModel::finish()
{
    UserSettings::instance().setValue(stepKey, 0);
    UserSettings::instance().setValue(QString(SettingsKeys::tutorialCompleted), true);
    // Posted last, so that whoever hears it finds both settings already written.
    NotificationCenter::defaultCenter().post(NotificationCenter::tutorialComplete);
}

} // namespace kestrune
