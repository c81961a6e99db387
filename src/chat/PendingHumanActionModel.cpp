/*
 * Mirrors one stored setting as a flag and a description for the banner, reading it at
 * construction and again whenever that key is reported changed.
 */
#include "chat/PendingHumanActionModel.h"

#include "agent/PendingHumanAction.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

namespace kestrune {

PendingHumanActionModel::PendingHumanActionModel(QObject *parent)
    : QObject(parent)
{
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::pendingHumanAction)
            reload();
    });
    reload();
}

void PendingHumanActionModel::reload()
{
    const std::optional<PendingHumanAction> action = PendingHumanAction::load();
    const bool present = action.has_value();
    const QString blocker = action ? action->blockerDescription : QString();
    // Bindings are notified only of a real difference, so a repeated reload costs no signal.
    if (present == m_present && blocker == m_blocker)
        return;
    m_present = present;
    m_blocker = blocker;
    Q_EMIT changed();
}

void PendingHumanActionModel::dismiss()
{
    if (UserSettings::instance().contains(SettingsKeys::pendingHumanAction))
        UserSettings::instance().remove(SettingsKeys::pendingHumanAction);
    // Covers a task already gone from the settings while this model still shows it.
    reload();
}

} // namespace kestrune
