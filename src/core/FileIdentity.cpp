/*
 * Carries a file's owner, group and extended attributes over to its replacement, and names in
 * words whatever could not be given. The source is reached through its /proc/self/fd path, because
 * the descriptor may be an O_PATH one, which the kernel's descriptor-based attribute calls refuse.
 * A failure on one item does not stop the rest: each adds a phrase to the returned list. A
 * separate check tells by file system type whether a descriptor lies on one of the kernel's own
 * file systems.
 */
#include "core/FileIdentity.h"

#include "core/FileDescriptor.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kestrune::FileIdentity {

namespace {

// Reads with a size probe first; retried when the value grows in between.
template <typename Read> std::optional<QByteArray> readSized(Read read)
{
    // ERANGE means the value outgrew the buffer between the two calls, so the size is probed
    // afresh; four tries keep a constantly changing value from looping forever.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray buffer(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = read(buffer.data(), size_t(buffer.size()));
        if (got >= 0) {
            buffer.resize(got);
            return buffer;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

QString userName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    // A lookup that finds no entry also returns 0 but leaves found null, so both are tested. The
    // name points into buffer and must be copied before it goes.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString groupName(gid_t gid)
{
    group entry {};
    group *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QStringLiteral("gid %1").arg(gid);
}

QStringList attributeNames(int fd)
{
    const QByteArray path = FileDescriptor::procPath(fd);
    const std::optional<QByteArray> list
        = readSized([&path](char *data, size_t size) { return ::listxattr(path.constData(), data, size); });
    QStringList names;
    if (!list)
        return names;
    // Every name in the list ends in a NUL, so "user.a\0user.b\0" splits into three pieces, the
    // last one empty.
    for (const QByteArray &name : list->split('\0')) {
        if (!name.isEmpty())
            names.append(QString::fromLocal8Bit(name));
    }
    return names;
}

QStringList carryOver(int from, const struct stat &st, int to)
{
    QStringList lost;
    const bool otherOwner = st.st_uid != ::geteuid();
    const bool otherGroup = st.st_gid != ::getegid();
    if (otherOwner || otherGroup) {
        // An id of -1 tells fchown to leave that one alone. If both differ and the call is
        // refused, the group is tried by itself; when that works, only the owner is reported.
        if (::fchown(to, otherOwner ? st.st_uid : uid_t(-1), otherGroup ? st.st_gid : gid_t(-1)) != 0) {
            // A process that may not give the file away may still give it one of its groups.
            const bool groupKept = otherGroup && ::fchown(to, uid_t(-1), st.st_gid) == 0;
            if (otherOwner)
                lost.append(QStringLiteral("its owner ") + userName(st.st_uid));
            if (otherGroup && !groupKept)
                lost.append(QStringLiteral("its group ") + groupName(st.st_gid));
        }
    }
    const QByteArray path = FileDescriptor::procPath(from);
    for (const QString &name : attributeNames(from)) {
        // A file's capabilities, like its set-ID bits, never pass to new content: the kernel
        // drops them on any write.
        if (name == QLatin1String("security.capability"))
            continue;
        const QByteArray key = QFile::encodeName(name);
        const std::optional<QByteArray> value = readSized(
            [&](char *data, size_t size) { return ::getxattr(path.constData(), key.constData(), data, size); });
        // Flags of 0 create the attribute or replace one that the new file already has. A value
        // that cannot be read counts as lost just like one that cannot be set.
        if (!value || ::fsetxattr(to, key.constData(), value->constData(), size_t(value->size()), 0) != 0)
            lost.append(
                (name.startsWith(QLatin1String("system.posix_acl_")) ? QStringLiteral("its access list ")
                                                                     : QStringLiteral("its extended attribute "))
                + name);
    }
    return lost;
}

std::optional<QString> kernelFileSystem(int fd)
{
    struct statfs fs { };
    if (::fstatfs(fd, &fs) != 0)
        return std::nullopt;
    // Some of these magic numbers have the top bit of 32 set and would be negative in a signed
    // 32-bit f_type; the cast lets them match.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
        return QStringLiteral("/proc");
    case SYSFS_MAGIC:
        return QStringLiteral("/sys");
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
        return QStringLiteral("the kernel's debug files");
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case 0x62656570: // configfs
        return QStringLiteral("a kernel file system");
    default:
        return std::nullopt;
    }
}

} // namespace kestrune::FileIdentity
