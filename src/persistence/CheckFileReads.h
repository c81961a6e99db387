#pragma once

#include <chrono>
#include <functional>

namespace kestrune {

// How the whole-file check reads the database file: through an SQLite VFS of its own that
// leaves the locks, the log and its index to SQLite's own and reads the file's pages through a
// descriptor without the kernel's read-ahead: a page, or a bounded chunk where the walk goes on
// in order, and after each read from the disk a pause as long as it took. With the kernel's
// read-ahead a sequential walk keeps megabytes of reads queued at the disk (8 MB windows on a
// disk tuned for streaming), and a store's read or sync from the GUI thread waits behind all of
// them, whatever the check's I/O priority (a throttle such as a cgroup's io.max ignores it), on
// a cold or slow disk for most of a second.
class CheckFileReads {
public:
    // The most the check asks the disk for at once.
    static constexpr int chunkBytes = 128 * 1024;

    // The longest pause after a read from the disk: a pause inside a read also holds a quit
    // back, which interrupts the check only between reads.
    static constexpr std::chrono::milliseconds longestPause {100};

    // The VFS's name for sqlite3_open_v2, registered on first use (not as the default).
    static const char *vfsName();

    // For tests: the clock that times each read from the disk and the pause after it, in place
    // of the steady clock and a sleep; empty ones put those back. Set while no check reads.
    struct Pacing {
        std::function<std::chrono::steady_clock::time_point()> now;
        std::function<void(std::chrono::steady_clock::duration)> pause;
    };
    static void setPacingForTesting(Pacing pacing);
};

} // namespace kestrune
