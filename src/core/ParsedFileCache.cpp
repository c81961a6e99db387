/*
 * Supplies the file system side of the cache: the names in a folder, a stamp for each file, and a
 * test of how recent that stamp is. listFolder() hands back the descriptor that FileStamp::of()
 * then resolves names against, so the listing and the stamps concern the same folder even if its
 * path changes in between.
 */
#include "core/ParsedFileCache.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

namespace kestrune {

namespace {

qint64 nanoseconds(const timespec &time)
{
    // Widened before multiplying; 64 bits of nanoseconds reach to the year 2262.
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stampOf(const struct stat &info)
{
    return FileStamp {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
        nanoseconds(info.st_ctim)};
}

} // namespace

std::optional<FileStamp> FileStamp::of(int folderFd, const QByteArray &name)
{
    struct stat info { };
    // Flag 0 follows links, so the stamp is the target's and an edit behind a link shows.
    if (::fstatat(folderFd, name.constData(), &info, 0) != 0)
        return std::nullopt;
    return stampOf(info);
}

std::optional<QStringList> listFolder(const QString &folder, int *folderFd)
{
    *folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*folderFd < 0)
        return std::nullopt;
    // The stream gets its own descriptor: closedir() closes it, the caller's stays open.
    const int listFd = ::dup(*folderFd);
    DIR *stream = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!stream) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(*folderFd);
        *folderFd = -1;
        return std::nullopt;
    }
    QStringList names;
    while (const dirent *entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(stream);
    return names;
}

bool FileStamp::changedWithin(qint64 windowNs) const
{
    // The later of the two times counts, since a modification time can be set back. With a window
    // of 2 s, a file changed at 10 s is still recent at 11.5 s but not at 12 s.
    timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A time in the future (a clock set back, a file from elsewhere) counts as just changed.
    return nanoseconds(now) - qMax(modifiedNs, changedNs) < windowNs;
}

} // namespace kestrune
