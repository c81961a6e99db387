#pragma once

#include "automation/ScheduledTask.h"

#include <QDateTime>
#include <optional>

namespace kestrune {

// A stored next run is a fixed instant, worked out in the time zone in force when it was
// computed. When the zone changes, a task "daily at 9" would otherwise run at the old zone's 9
// and again at the new one's. This picks the occurrence in the current zone that takes the
// place of the stored one: of the occurrences after the last run, the one nearest to it.
class ZoneChangeSchedule {
public:
    // The next run to store for `task` after a zone change, or nothing when its stored one
    // stands (no next run, the heartbeat's interval, or the same instant). The result may be
    // past `now`: the task is due then.
    static std::optional<QDateTime> replacement(const ScheduledTask &task, const QDateTime &now);
};

} // namespace kestrune
