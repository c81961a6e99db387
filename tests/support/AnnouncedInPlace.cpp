/*
 * Records which objects were announced as created while already under a row of the watched window.
 * Qt hands accessibility events to heard(), which files matches in static state that placed()
 * searches.
 */
#include "support/AnnouncedInPlace.h"

#include <QAccessible>
#include <algorithm>

namespace kestrune::test {

AnnouncedInPlace::AnnouncedInPlace(QQuickWindow *window)
    : m_listening(&AnnouncedInPlace::heard)
{
    // Until s_window is set below, heard() drops whatever arrives.
    s_placed.clear();
    s_window = window;
}

AnnouncedInPlace::~AnnouncedInPlace()
{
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
    // The parent is read during the event, since a later look could find the object moved.
    QAccessibleInterface *parent = made ? made->parent() : nullptr;
    if (!parent || parent->role() != QAccessible::Row)
        return;
    QAccessibleInterface *windowNode = QAccessible::queryAccessibleInterface(s_window);
    for (QAccessibleInterface *up = parent; up; up = up->parent()) {
        if (up == windowNode) {
            // Held as a QPointer, so a deleted object turns null and is not left dangling.
            s_placed.append(event->object());
            return;
        }
    }
}

} // namespace kestrune::test
