#pragma once

class QQuickWindow;

namespace kestrune {

class TaskScheduler;

namespace ScheduledTasksWindow {

// A new window titled "Scheduled Tasks", 520 × 480 (never smaller than 460 × 360), whose whole
// content is the schedule view over a new view model on `scheduler`; the view model lives as
// long as the window. Placing it, saving its frame and bringing an existing one forward belong
// to the window routing.
QQuickWindow *create(TaskScheduler *scheduler);

} // namespace ScheduledTasksWindow
} // namespace kestrune
