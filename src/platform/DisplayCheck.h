#pragma once

#include <QString>

namespace kestrune::DisplayCheck {

// Why no window could be shown, in the user's words: the display server of each windowing
// system the launch would try ($QT_QPA_PLATFORM, or X11 and Wayland when it is unset) is named by
// no variable or cannot be reached. Empty when one can be reached, or when the platform chosen
// needs no desktop (offscreen, minimal, a frame buffer). Run before the application object,
// which would otherwise end the process on an abort.
QString missingDesktop();

} // namespace kestrune::DisplayCheck
