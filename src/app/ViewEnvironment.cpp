/*
 * Answers the views' questions by asking the settings, the icon provider and the delay scaling
 * afresh on each call, keeping no state of its own.
 */
#include "app/ViewEnvironment.h"

#include "app/IconProvider.h"
#include "core/Delay.h"
#include "core/UserSettings.h"

#include <QQmlEngine>

namespace kestrune {

ViewEnvironment *ViewEnvironment::create(QQmlEngine *, QJSEngine *)
{
    auto *environment = new ViewEnvironment;
    QQmlEngine::setObjectOwnership(environment, QQmlEngine::JavaScriptOwnership);
    return environment;
}

bool ViewEnvironment::tooltipsEnabled() const
{
    // An unset key counts as enabled.
    return UserSettings::instance().boolean(tooltipsEnabledKey, true);
}

bool ViewEnvironment::hasSymbol(const QString &name) const
{
    // An empty path is how a missing symbol shows.
    return !IconProvider::iconPath(name).isEmpty();
}

int ViewEnvironment::scaled(int milliseconds) const
{
    return int(Delay::scaled(std::chrono::milliseconds(milliseconds)).count());
}

} // namespace kestrune
