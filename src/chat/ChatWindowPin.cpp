/*
 * Keeps no pin state of its own: reads and writes go to the shared user settings, so a change made
 * through another instance is signalled here too.
 */
#include "chat/ChatWindowPin.h"

#include "app/NotificationCenter.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

namespace kestrune {

ChatWindowPin::ChatWindowPin(QObject *parent)
    : QObject(parent)
{
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::chatWindowPinned)
            Q_EMIT pinnedChanged();
    });
}

bool ChatWindowPin::isPinned() const
{
    return UserSettings::instance().boolean(SettingsKeys::chatWindowPinned, false);
}

void ChatWindowPin::toggle()
{
    // Stored before the post, so observers that read the setting see the new value.
    UserSettings::instance().setValue(SettingsKeys::chatWindowPinned, !isPinned());
    NotificationCenter::defaultCenter().post(NotificationCenter::chatPinChanged);
}

} // namespace kestrune
