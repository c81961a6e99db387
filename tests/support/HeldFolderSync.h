#pragma once

#include "core/AtomicReplaceFile.h"

#include <QSemaphore>
#include <QThreadPool>

#include <cerrno>
#include <unistd.h>

namespace kestrune::test {

// Holds every atomic write in its folder's fsync, after the rename, until released: a write
// that has started and does not end (as on a hung mount). `entered` is released once for each
// write that reaches the sync. With `fails`, the sync then reports an I/O error, as a failing
// disk would. One at a time per process.
struct HeldFolderSync {
    static inline QSemaphore *enteredGate = nullptr;
    static inline QSemaphore *releaseGate = nullptr;
    static inline bool failing = false;
    QSemaphore entered;
    QSemaphore release;

    explicit HeldFolderSync(bool fails = false)
    {
        enteredGate = &entered;
        releaseGate = &release;
        failing = fails;
        AtomicReplaceFile::setFolderSyncForTesting(hold);
    }
    ~HeldFolderSync()
    {
        release.release(1000);
        QThreadPool::globalInstance()->waitForDone();
        AtomicReplaceFile::setFolderSyncForTesting(nullptr);
    }
    HeldFolderSync(const HeldFolderSync &) = delete;
    HeldFolderSync &operator=(const HeldFolderSync &) = delete;

    static int hold(int fd)
    {
        enteredGate->release();
        releaseGate->acquire();
        if (failing) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
};

} // namespace kestrune::test
