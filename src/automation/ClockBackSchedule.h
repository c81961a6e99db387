#pragma once

#include "automation/ScheduledTask.h"

#include <QDateTime>
#include <optional>

namespace kestrune {

// A wall clock set back makes a next run worked out before it lie as far ahead as the clock went
// back. Cron's rule decides what takes its place: after a small step back a task at fixed times
// is not run again for a time it has already run (its stored next run stands), while a task that
// keeps a pace (every minute, every few minutes, the heartbeat) goes on at it from now; a larger
// step back is taken as a clock put right, and every schedule is worked out again from now.
class ClockBackSchedule {
public:
    // Steps back shorter than this are small.
    static constexpr qint64 smallStepSeconds = 3 * 3600;

    // The next run to store for `task` when the clock reads `now` after going back by
    // `stepSeconds`, or nothing when the stored one stands (no step back since its last run, a
    // small step for a task at fixed times, or no earlier run from now).
    [[nodiscard]] static std::optional<QDateTime> replacement(
        const ScheduledTask &task, const QDateTime &now, qint64 stepSeconds);
    // How far back the clock went as far as `task` tells: from its last run (or its creation,
    // when it never ran) to `now`; 0 when that lies in the past.
    static qint64 stepShownBy(const ScheduledTask &task, const QDateTime &now);
};

} // namespace kestrune
