#include "persistence/FileLockProbe.h"

#include "core/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::FileLockProbe {

std::optional<QString> refusal(const QString &path)
{
    const FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status { };
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // A lock of the open file itself: closing it lets go of this one only, never of a lock a
    // database connection of this process holds on the same file.
    struct flock lock { };
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    int result = ::fcntl(fd.get(), F_OFD_SETLK, &lock);
    if (result != 0 && errno == EINVAL) {
        // A kernel without such locks: asking who holds the byte reaches the same lock service.
        lock.l_pid = 0;
        result = ::fcntl(fd.get(), F_GETLK, &lock);
    }
    if (result != 0 && errno == ENOLCK)
        return QString::fromLocal8Bit(std::strerror(ENOLCK));
    return std::nullopt;
}

} // namespace kestrune::FileLockProbe
