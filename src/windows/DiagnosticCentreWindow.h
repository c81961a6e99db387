#pragma once

class QQuickWindow;

namespace kestrune::DiagnosticCentreWindow {

// A new window titled "Diagnostic Centre", 650 × 700, whose whole content is the diagnostic
// centre over a new view model on the application's services. Hiding or closing the window
// stops the assistant's send (a waiting approval is denied, its commands are killed).
// Placing it, saving its frame and bringing an existing one forward belong to the window routing.
QQuickWindow *create();

} // namespace kestrune::DiagnosticCentreWindow
