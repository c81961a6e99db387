#pragma once

namespace kestrune {

// How the whole-file check reads the database file: through an SQLite VFS of its own that
// leaves the locks, the log and its index to SQLite's own and reads the file's pages through a
// descriptor without the kernel's read-ahead, a bounded chunk at a time. With the kernel's
// read-ahead a sequential walk keeps megabytes of reads queued at the disk (8 MB windows on a
// disk tuned for streaming), and a store's read or sync from the GUI thread waits behind all of
// them, whatever the check's I/O priority, on a slow or throttled disk for most of a second.
class CheckFileReads {
public:
    // The most the check asks the disk for at once.
    static constexpr int chunkBytes = 128 * 1024;

    // The VFS's name for sqlite3_open_v2, registered on first use (not as the default).
    static const char *vfsName();

    // Bytes the check's connections asked the disk for so far, in this process (for tests).
    static long long bytesFetched();
};

} // namespace kestrune
