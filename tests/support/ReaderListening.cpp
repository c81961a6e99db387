/*
 * Switches Qt's accessibility on through the platform plugin and routes its events to one handler
 * for the life of an object. The handler is process-wide, and destruction clears it rather than
 * bringing back an earlier one.
 */
#include "support/ReaderListening.h"

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace kestrune::test {

namespace {

QPlatformAccessibility *platformAccessibility()
{
    // Null when no platform plugin is loaded; callers then skip the switch.
    QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? integration->accessibility() : nullptr;
}

} // namespace

ReaderListening::ReaderListening(QAccessible::UpdateHandler handler)
{
    QAccessible::installUpdateHandler(handler);
    // QAccessible::setActive() alone does not do it: the platform's own switch does.
    if (QPlatformAccessibility *platform = platformAccessibility())
        platform->setActive(true);
}

ReaderListening::~ReaderListening()
{
    if (QPlatformAccessibility *platform = platformAccessibility())
        platform->setActive(false);
    QAccessible::installUpdateHandler(nullptr);
}

} // namespace kestrune::test
