#pragma once

// The page cache put in the state a launch or a read meets a database in: warm (read just now) or cold
// (as after a reboot).
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::bench {

// Writes what the kernel still holds of `path` to disk and drops its cached pages.
inline void dropFromPageCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The whole page cache dropped where the machine lets (as root), else the file's own pages;
// true when the whole cache was dropped.
inline bool dropCaches(const QString &path)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        dropFromPageCache(path + suffix);
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

// Reads the file once, so that a warm launch finds all of it in the page cache.
inline void warmPageCache(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.read(1 << 20).isEmpty()) { }
}

} // namespace kestrune::bench
