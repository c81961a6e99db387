#pragma once

class QQuickItem;
class QQuickWindow;

namespace kestrune::FocusRing {

// One ring, drawn the same way in every window of the process, around the control that has the
// keyboard focus: above everything in its window (pop-ups too), cut where a scrolled view hides
// the control, and following it as it moves. It shows for focus given by the keyboard (Tab, the
// arrows, a key that opened the window), on the control a window opens with, always on a field
// that takes typing, and not for focus a click gave, until the next key. Controls draw no ring
// of their own. Installed before any view is shown; installing twice does nothing more.
void install();

// `window` was asked for again (brought forward by a menu, a button or a key): like a window
// that opens, it shows where its keys are, even where a click had put them.
void presented(QQuickWindow *window);

// The item the ring of `window` is drawn around now, or null when it shows none.
QQuickItem *ringed(QQuickWindow *window);

} // namespace kestrune::FocusRing
