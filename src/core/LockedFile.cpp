#include "core/LockedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::LockedFile {

namespace {

// Made with no name, locked, then linked in under `name`; -1 with errno set, ENOTSUP where the
// file system (or a missing /proc) cannot.
FileDescriptor createUnnamedFirst(int folder, const QByteArray &name)
{
    FileDescriptor fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP)
            errno = ENOTSUP;
        return fd;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return FileDescriptor();
    if (::linkat(AT_FDCWD, FileDescriptor::procPath(fd.get()).constData(), folder, name.constData(), AT_SYMLINK_FOLLOW)
        == 0)
        return fd;
    if (errno == ENOENT && ::faccessat(AT_FDCWD, "/proc/self/fd", F_OK, 0) != 0)
        errno = ENOTSUP;
    return FileDescriptor();
}

} // namespace

FileDescriptor create(int folder, const QByteArray &name)
{
    FileDescriptor fd = createUnnamedFirst(folder, name);
    if (fd.get() >= 0 || errno != ENOTSUP)
        return fd;
    // Named first: a sweep may lock and remove it before this does, so it is made again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor named(
            ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (named.get() < 0)
            return named;
        struct stat held { };
        struct stat now { };
        if (::flock(named.get(), LOCK_EX) != 0 || ::fstat(named.get(), &held) != 0) {
            const int error = errno;
            ::unlinkat(folder, name.constData(), 0);
            errno = error;
            return FileDescriptor();
        }
        if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev
            && now.st_ino == held.st_ino)
            return named;
    }
    errno = EAGAIN;
    return FileDescriptor();
}

} // namespace kestrune::LockedFile
