#pragma once

class QObject;

namespace kestrune::AccessibilityTeardown {

// Takes the items of a window, a dialog or any object that owns items out of the screen
// reader's view just before they are destroyed. Qt 6.4 tells a screen reader that an item went
// hidden while the item is already being destroyed, and asks the half-destroyed control for its
// role: for a control drawn under another item than the one that owns it (a dialog's standard
// buttons, which Qt's own file and folder dialogs have) that wrote into freed memory, and
// Kestrune crashed when such a window closed while a screen reader listened. Withdrawn items
// report nothing more; the object must be on its way out.
void withdraw(QObject *root);

// Withdraws everything deleted later (a window closed, a dialog done with) as its deletion
// comes; what is deleted at once calls withdraw() itself. Installed before any view is shown;
// installing twice does nothing more. Only with the Qt it is built against (6.4), whose
// private item state it changes; elsewhere both do nothing.
void install();

} // namespace kestrune::AccessibilityTeardown
