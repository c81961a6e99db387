/*
 * Overwrites an existing regular file through its own descriptor, in two stages. openExisting
 * checks the name, opens it and checks the descriptor again, leaving the content untouched;
 * copyOver then copies the bytes, cuts the file to size, sets the mode and syncs. A failure while
 * copying or cutting triggers a restore from the backup, while a later failure is just a warning
 * because the new bytes are already in place.
 */
#include "tools/InPlaceWrite.h"

#include "core/DescriptorIo.h"
#include "core/FileIdentity.h"
#include "persistence/FileBackups.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::InPlaceWrite {

namespace {

std::atomic<qint64> stopAfter {-1};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// With size 100, a stop at 40 fires when 40 bytes are written, and a stop at 150 fires on the call
// with 101, which copyOver makes after the cut.
void stopHereForTesting(qint64 written, qint64 size)
{
    const qint64 at = stopAfter.load();
    if (at >= 0 && (written == at || (written > size && at > size)))
        ::raise(SIGKILL);
}

// Copies the first `size` bytes of `source` over `fd` at the same offsets, in order.
bool copyAt(int fd, int source, qint64 size)
{
    char buffer[64 * 1024];
    qint64 done = 0;
    while (done < size) {
        // For a size of 100000 and a stop at 70000, the first round takes 65536 bytes and the
        // second is shortened from 34464 to 4464, so the total lands on the stop.
        qint64 want = qMin<qint64>(sizeof buffer, size - done);
        const qint64 at = stopAfter.load();
        if (at > done && at < done + want)
            want = at - done; // the test's stop falls on its byte
        const qint64 got = DescriptorIo::readAt(source, buffer, want, done);
        if (got <= 0) {
            // Reaching the end of the source sets no errno, yet copyOver builds its message from
            // it.
            if (got == 0)
                errno = EIO; // the source is shorter than it was
            return false;
        }
        if (!DescriptorIo::writeAllAt(fd, buffer, got, done))
            return false;
        done += got;
        stopHereForTesting(done, size);
    }
    return true;
}

// The cut follows the copy because the failed write may have made the file longer: a 10-byte
// backup over 30 bytes rewrites the first 10 and drops the rest. True also requires the sync to
// succeed.
bool putBack(int fd, int backup)
{
    struct stat st { };
    return ::fstat(backup, &st) == 0 && copyAt(fd, backup, st.st_size) && ::ftruncate(fd, st.st_size) == 0
        && ::fsync(fd) == 0;
}

} // namespace

Opened openExisting(int folder, const QString &name)
{
    Opened opened;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat there { };
    if (::fstatat(folder, encoded.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        opened.missing = errno == ENOENT;
        opened.error = errnoText(errno);
        return opened;
    }
    // The type is checked before opening, since merely opening a device can have effects.
    if (!S_ISREG(there.st_mode)) {
        opened.error = QStringLiteral("it is ") + FileBackups::kindOfFile(there.st_mode);
        return opened;
    }
    // O_TRUNC is left out on purpose: the checks below can still refuse the file, and its content
    // must survive that.
    opened.fd.reset(::openat(folder, encoded.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.fd.get() < 0 || ::fstat(opened.fd.get(), &opened.status) != 0) {
        // The text is taken before the reset, which may change errno.
        opened.error = errnoText(errno);
        opened.fd.reset(-1);
        return opened;
    }
    // Device and inode together identify a file, so a difference means the name was given to
    // another one between the two calls.
    if (opened.status.st_dev != there.st_dev || opened.status.st_ino != there.st_ino
        || !S_ISREG(opened.status.st_mode)) {
        opened.error = QStringLiteral("it was replaced while it was being opened");
        opened.fd.reset(-1);
    } else if (const std::optional<QString> kernel = FileIdentity::kernelFileSystem(opened.fd.get())) {
        opened.error = QStringLiteral("it lies in ") + *kernel;
        opened.fd.reset(-1);
    }
    return opened;
}

Outcome copyOver(int fd, int source, qint64 size, mode_t mode, int backup)
{
    Outcome outcome;
    stopHereForTesting(0, size);
    // The cut comes last: 10 new bytes over 25 old ones leave 15 old bytes at the end until then.
    if (!copyAt(fd, source, size) || ::ftruncate(fd, off_t(size)) != 0) {
        // Read errno first, because putBack's own calls can overwrite it.
        outcome.error = errnoText(errno);
        outcome.putBack = putBack(fd, backup);
        return outcome;
    }
    stopHereForTesting(size + 1, size);
    struct stat st { };
    // The mode is read after the writes, as writing can clear set-ID bits. The mask drops the file
    // type, so 0100644 equals 0644 and no change is made.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != (mode & 07777) && ::fchmod(fd, mode & 07777) != 0)
        outcome.modeWarning = errnoText(errno);
    if (::fsync(fd) != 0)
        outcome.syncWarning = errnoText(errno);
    return outcome;
}

void setStopAfterForTesting(qint64 bytes)
{
    stopAfter = bytes;
}

} // namespace kestrune::InPlaceWrite
