/*
 * Sorts a failed write into one of four kinds and words that kind for the user. An errno or SQLite
 * code maps straight to its kind; without a code, probe() looks at the file system afterwards, so
 * it reports the state found then. describe() turns any of these results into text, and nothing is
 * kept between calls.
 */
#include "core/WriteRefusal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrune {

namespace {

// SQLite's primary result codes; core does not include sqlite3.h.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteFull = 13;

} // namespace

WriteRefusal::Kind WriteRefusal::fromErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Kind::DiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
        return Kind::ReadOnly;
    case EBUSY:
    case EAGAIN:
        return Kind::Locked;
    default:
        return Kind::Other;
    }
}

WriteRefusal::Kind WriteRefusal::fromSqliteCode(int code)
{
    // The low byte holds the primary code, so an extended one such as 1032 (4 * 256 + 8) still
    // counts as read-only.
    switch (code & 0xff) {
    case kSqliteFull:
        return Kind::DiskFull;
    case kSqliteReadOnly:
        return Kind::ReadOnly;
    case kSqliteBusy:
    case kSqliteLocked:
        return Kind::Locked;
    default:
        return Kind::Other;
    }
}

WriteRefusal::Kind WriteRefusal::probe(const QString &path)
{
    const QFileInfo file(path);
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    struct statvfs space { };
    // If this call fails, the permission test below still decides.
    if (::statvfs(folder.constData(), &space) == 0) {
        if (space.f_flag & ST_RDONLY)
            return Kind::ReadOnly;
        // No free blocks only: btrfs, and tmpfs without a limit on files, report no free
        // inodes at all times, which says nothing about room.
        if (space.f_bavail == 0)
            return Kind::DiskFull;
    }
    const QByteArray name = QFile::encodeName(file.absoluteFilePath());
    // An existing file is judged by its own write permission; the folder's counts only when the
    // file has yet to be made.
    if (::access(name.constData(), F_OK) == 0 ? ::access(name.constData(), W_OK) != 0
                                              : ::access(folder.constData(), W_OK) != 0)
        return Kind::ReadOnly;
    return Kind::Other;
}

QString WriteRefusal::describe(Kind kind)
{
    // No default label, so compilers can warn about a Kind without words.
    switch (kind) {
    case Kind::DiskFull:
        return QStringLiteral("the disk is full");
    case Kind::ReadOnly:
        return QStringLiteral("the file is read-only");
    case Kind::Locked:
        return QStringLiteral("another program holds a lock on it");
    case Kind::Other:
        break;
    }
    return QStringLiteral("the write was refused");
}

} // namespace kestrune
