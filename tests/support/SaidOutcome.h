#pragma once

#include "app/Outcomes.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::test {

// What the window's outcome notification says now (Outcomes::say), once it shows; empty while
// it says nothing.
inline QString outcomeShown(QQuickWindow *window)
{
    QQuickItem *notice = Outcomes::notice(window, nullptr, false);
    if (!notice || !notice->isVisible())
        return {};
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(notice);
    return node && node->role() == QAccessible::Notification ? node->text(QAccessible::Name) : QString();
}

// Whether `words` come to be said in the window, as a screen reader would hear them.
inline bool outcomeSaid(QQuickWindow *window, const QString &words)
{
    return waitUntil([&] { return outcomeShown(window).contains(words); });
}

// Whether the keys come to rest on a control (not on nothing, nor on the window's content).
inline bool keysOnAControl(QQuickWindow *window)
{
    return waitUntil([&] { return Outcomes::takesKeys(window->activeFocusItem(), window); });
}

} // namespace kestrune::test
