#include "platform/ShaderCacheGuard.h"

#include "core/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// The room Mesa needs to make its index (about 1.3 MB) with some to spare for the shaders.
constexpr qint64 kRoomForANewIndex = 16 * 1024 * 1024;

QString turnOff(const QString &why)
{
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    return why;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Off when the filesystem that would hold the cache has too little room for Mesa to write it.
QString unlessRoomIsShort(QString folder)
{
    while (!QFileInfo::exists(folder) && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < kRoomForANewIndex)
        return turnOff(QStringLiteral("the disk that holds %1 is almost full").arg(folder));
    return {};
}

// Gives Mesa's own index the blocks of its full length, which Mesa's ftruncate does not.
QString giveRoom(int fd, const struct stat &status, const QString &index, const QString &folder)
{
    const int error = ::posix_fallocate(fd, 0, ShaderCacheGuard::indexLength);
    if (error == 0)
        return {};
    // A filesystem that cannot preallocate allocates on write: room must be there then.
    if (error == EOPNOTSUPP || error == EINVAL)
        return unlessRoomIsShort(folder);
    QString why = QStringLiteral("its index %1 cannot be given room: %2").arg(index, errnoText(error));
    // What a failed allocation took stays on some filesystems: an empty index gives it back.
    // Should that fail too, the cache is off all the same, and the reason says what is held.
    if (status.st_size == 0 && ::ftruncate(fd, 0) != 0)
        why += QStringLiteral("; the room it was given in part could not be given back: %1").arg(errnoText(errno));
    return turnOff(why);
}

} // namespace

QString ShaderCacheGuard::indexPath()
{
    QString folder = qEnvironmentVariable("MESA_SHADER_CACHE_DIR");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("MESA_GLSL_CACHE_DIR");
    if (folder.isEmpty()) {
        const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
        folder = (cache.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : cache)
            + QStringLiteral("/mesa_shader_cache");
    }
    return folder + QStringLiteral("/index");
}

QString ShaderCacheGuard::prepare()
{
    // The user's own choice stands.
    if (qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE") || qEnvironmentVariableIsSet("MESA_GLSL_CACHE_DISABLE"))
        return {};
    const QString index = indexPath();
    const QString folder = QFileInfo(index).absolutePath();
    // Only the cache's own folder is written in: one that is a link leads to files that are
    // not the cache's, so nothing in it is given room; Mesa finds what room there is.
    const FileDescriptor dir(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return errno == ENOENT || errno == ELOOP ? unlessRoomIsShort(folder) : QString();
    const FileDescriptor fd(::openat(dir.get(), "index", O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // Mesa would make a new index here, with no room given to it.
        if (errno == ENOENT)
            return unlessRoomIsShort(folder);
        // Mesa would cut a linked file to its index's length and write into it.
        if (errno == ELOOP)
            return turnOff(QStringLiteral("its index %1 is a link to another file").arg(index));
        return {};
    }
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return {};
    // Mesa's own index is a regular file of this user with no other name, as long as Mesa makes
    // it or empty. Anything else Mesa would cut and write into, as it would a link's file.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid())
        return turnOff(QStringLiteral("its index %1 is not a file of the cache's own").arg(index));
    if (status.st_size != 0 && status.st_size != indexLength)
        return unlessRoomIsShort(folder);
    return giveRoom(fd.get(), status, index, folder);
}

} // namespace kestrune
