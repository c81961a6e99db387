#include "platform/ShaderCacheGuard.h"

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
    const int fd = ::open(QFile::encodeName(index).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return {};
        // Mesa would make a new index here, with no room given to it.
        return unlessRoomIsShort(QFileInfo(index).absolutePath());
    }
    struct stat status { };
    QString why;
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        const int error = ::posix_fallocate(fd, 0, status.st_size);
        // A filesystem that cannot preallocate allocates on write: room must be there then.
        if (error == EOPNOTSUPP || error == EINVAL)
            why = unlessRoomIsShort(QFileInfo(index).absolutePath());
        else if (error != 0)
            why = turnOff(QStringLiteral("its index %1 cannot be given room: %2")
                              .arg(index, QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
    return why;
}

} // namespace kestrune
