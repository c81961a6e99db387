/*
 * Translates the reason Qt gives for a focus change into a signal saying which way the keyboard
 * came in, if it was the keyboard.
 */
#include "chat/FocusEntry.h"

#include <QFocusEvent>

namespace kestrune {

FocusEntry::FocusEntry(QQuickItem *parent)
    : QQuickItem(parent)
{
    setActiveFocusOnTab(true);
}

void FocusEntry::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    const bool backward = event->reason() == Qt::BacktabFocusReason;
    // Backtab counts as keyboard too, so backward is never true while byKeyboard is false.
    Q_EMIT entered(backward, backward || event->reason() == Qt::TabFocusReason);
}

} // namespace kestrune
