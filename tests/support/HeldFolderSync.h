#pragma once

#include "core/AtomicReplaceFile.h"

#include <QSemaphore>
#include <QThreadPool>

#include <unistd.h>

namespace kestrune::test {

// Holds every atomic write in its folder's fsync, after the rename, until released: a write
// that has started and does not end (as on a hung mount). `entered` is released once for each
// write that reaches the sync. One at a time per process.
struct HeldFolderSync {
    static inline QSemaphore *enteredGate = nullptr;
    static inline QSemaphore *releaseGate = nullptr;
    QSemaphore entered;
    QSemaphore release;

    HeldFolderSync()
    {
        enteredGate = &entered;
        releaseGate = &release;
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
        return ::fsync(fd);
    }
};

} // namespace kestrune::test
