#pragma once

namespace kestrune {

// The process-wide state that child processes lean on, owned by the application from launch to
// quit: Kestrune as a child subreaper watching its children (OrphanReaper), the folder of its
// trees' cgroups (TreeCgroup), and SIGPIPE ignored. The process layer sets none of it up by itself, so that its
// classes run in a test or a tool without it; OrphanReaper.h and TreeCgroup.h say what trees then
// go without. One per process, made on the main thread once the single-instance check has passed
// (a second launch touches nothing) and before the first child starts.
class ProcessHousekeeping {
public:
    // Ignores SIGPIPE, installs the reaper, sets up the trees' cgroups and ends what a killed
    // earlier Kestrune left in its cgroups; where no cgroup can be had, says why in the log. Without `cgroups`, trees
    // are held as where none can be had.
    explicit ProcessHousekeeping(bool cgroups = true);
    ProcessHousekeeping(const ProcessHousekeeping &) = delete;
    ProcessHousekeeping &operator=(const ProcessHousekeeping &) = delete;
    // The subreaper flag and the SIGCHLD watch stay to the process's end: an orphan given up on
    // at quit may still end, and must be reaped.
    ~ProcessHousekeeping() = default;

    // Writing to a closed pipe or socket (a child's input, a peer gone) fails with EPIPE rather
    // than ending the application; children get the default back (ProcessTree). The entry
    // point calls it first of all, before anything can write; the constructor, too.
    static void ignoreBrokenPipes();

    // At quit, without the event loop, once every command has been asked to end and waited for:
    // ends what killed supervisors left, then kills whatever of any tree is still in its cgroup and
    // removes the folders. Bounded by OrphanReaper::finishBound plus TreeCgroup::finishBound.
    void finishNow();
};

} // namespace kestrune
