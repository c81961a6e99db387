/*
 * Wraps the system calls in retry loops. The three whole-buffer functions hand `moveAll` a single
 * call to repeat, while `readAt` repeats just interrupted calls and may return fewer bytes than
 * asked.
 */
#include "core/DescriptorIo.h"

#include <cerrno>
#include <unistd.h>

namespace kestrune::DescriptorIo {

namespace {

// Makes `step` (one call that moves what is left from `done` on) until `size` bytes are moved.
template <typename Step> bool moveAll(qint64 size, const Step &step)
{
    // Of 100 bytes, if 60 go through, the next step starts at 60 and asks for 40. A size of 0
    // succeeds without a call.
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A return of 0 sets no errno, so one is given here; going on instead could loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool writeAll(int fd, const char *data, qint64 size)
{
    return moveAll(size, [&](qint64 done) { return ::write(fd, data + done, size_t(size - done)); });
}

bool writeAllAt(int fd, const char *data, qint64 size, qint64 offset)
{
    return moveAll(
        size, [&](qint64 done) { return ::pwrite(fd, data + done, size_t(size - done), off_t(offset + done)); });
}

bool readAllAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    return moveAll(
        size, [&](qint64 done) { return ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done)); });
}

qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size_t(size), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace kestrune::DescriptorIo
