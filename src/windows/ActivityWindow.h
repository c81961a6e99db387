#pragma once

#include <memory>

class QQuickWindow;

namespace kestrune {

class AppDatabase;

namespace ActivityWindow {

// A new window titled "Activity", 900 × 620, whose whole content is the activity view over a
// new view model on `database`; the view model lives as long as the window, polls only while
// the window is shown, and stops an explanation in flight when it is hidden. Placing it,
// saving its frame and bringing an existing one forward belong to the window routing.
QQuickWindow *create(std::shared_ptr<AppDatabase> database);

} // namespace ActivityWindow
} // namespace kestrune
