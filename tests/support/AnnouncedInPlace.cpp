#include "support/AnnouncedInPlace.h"

#include <QAccessible>
#include <algorithm>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace kestrune::test {

namespace {

QPlatformAccessibility *platformAccessibility()
{
    QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? integration->accessibility() : nullptr;
}

} // namespace

AnnouncedInPlace::AnnouncedInPlace(QQuickWindow *window)
{
    s_window = window;
    s_placed.clear();
    QAccessible::installUpdateHandler(&AnnouncedInPlace::heard);
    // Qt sends no event at all until a reader is said to listen.
    if (QPlatformAccessibility *platform = platformAccessibility())
        platform->setActive(true);
}

AnnouncedInPlace::~AnnouncedInPlace()
{
    if (QPlatformAccessibility *platform = platformAccessibility())
        platform->setActive(false);
    QAccessible::installUpdateHandler(nullptr);
    s_placed.clear();
    s_window = nullptr;
}

bool AnnouncedInPlace::listening() const
{
    return QAccessible::isActive();
}

bool AnnouncedInPlace::placed(const QObject *object) const
{
    return std::any_of(
        s_placed.cbegin(), s_placed.cend(), [object](const QPointer<QObject> &p) { return p == object; });
}

void AnnouncedInPlace::heard(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::ObjectCreated || !s_window)
        return;
    QAccessibleInterface *made = event->accessibleInterface();
    QAccessibleInterface *parent = made ? made->parent() : nullptr;
    if (!parent || parent->role() != QAccessible::Row)
        return;
    QAccessibleInterface *windowNode = QAccessible::queryAccessibleInterface(s_window);
    for (QAccessibleInterface *up = parent; up; up = up->parent()) {
        if (up == windowNode) {
            s_placed.append(event->object());
            return;
        }
    }
}

} // namespace kestrune::test
