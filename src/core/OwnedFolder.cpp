/*
 * Lists, inspects, makes and removes entries of a folder through one descriptor, so a later change
 * to the folder's path does not redirect the work. Names handed in must pass isEntryName() before
 * they reach a system call relative to that descriptor. removeTree() ties the rest together:
 * entry() decides whether to descend, the second constructor opens the subfolder, entries() lists
 * it and remove() takes what is left. A failed open is kept in m_error, which remove() and
 * makeFolder() report later, while entries() and entry() come back empty.
 */
#include "core/OwnedFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fail(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
    return false;
}

} // namespace

OwnedFolder::OwnedFolder(const QString &path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    , m_path(path)
{
    if (m_fd.get() < 0)
        m_error = errnoText(errno);
}

OwnedFolder::OwnedFolder(const OwnedFolder &parent, const QString &name)
    : m_path(parent.path() + u'/' + name)
{
    // A closed parent gives EBADF's text and a bad name EINVAL's, so errorString() is set without
    // a system call having failed.
    if (!parent.isOpen() || !isEntryName(name)) {
        m_error = errnoText(parent.isOpen() ? EINVAL : EBADF);
        return;
    }
    // O_NOFOLLOW: a link in the folder's place leads out of Kestrune's data.
    m_fd.reset(
        ::openat(parent.fd(), QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (m_fd.get() < 0)
        m_error = errnoText(errno);
}

QList<OwnedFolder::Entry> OwnedFolder::entries() const
{
    QList<Entry> result;
    if (!isOpen())
        return result;
    // A descriptor of its own: readdir moves the position, and closedir closes it.
    DIR *dir = ::fdopendir(::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return result;
    while (const dirent *item = ::readdir(dir)) {
        const QString name = QFile::decodeName(item->d_name);
        if (!isEntryName(name))
            continue;
        // An entry that vanishes between readdir() and its stat is left out of the list.
        if (std::optional<Entry> found = entry(name))
            result.append(std::move(*found));
    }
    ::closedir(dir);
    return result;
}

std::optional<OwnedFolder::Entry> OwnedFolder::entry(const QString &name) const
{
    struct stat st { };
    if (!isOpen() || !isEntryName(name)
        || ::fstatat(m_fd.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Whole milliseconds, the rest cut off: 5 s and 250999999 ns give 5250. Below, the S_IFMT mask
    // drops the permission bits, so a type can be compared with S_IFDIR by ==.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return Entry {name, mode_t(st.st_mode & S_IFMT), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)};
}

bool OwnedFolder::remove(const QString &name, QString *errorText) const
{
    if (!isOpen())
        return fail(errorText, m_error);
    if (!isEntryName(name))
        return fail(errorText, errnoText(EINVAL));
    const QByteArray encoded = QFile::encodeName(name);
    // unlinkat never follows a link at the name; a folder needs AT_REMOVEDIR, which only
    // removes an empty one.
    int result = ::unlinkat(m_fd.get(), encoded.constData(), 0);
    // Linux answers EISDIR for a folder. After the second try errno belongs to that call, so a
    // folder that still has entries is reported as not empty.
    if (result != 0 && errno == EISDIR)
        result = ::unlinkat(m_fd.get(), encoded.constData(), AT_REMOVEDIR);
    if (result == 0 || errno == ENOENT)
        return true;
    return fail(errorText, errnoText(errno));
}

bool OwnedFolder::removeTree(const QString &name, QString *errorText) const
{
    const std::optional<Entry> found = entry(name);
    if (found && found->type == S_IFDIR) {
        // Each level keeps its descriptor open until its entries are gone, so a deep tree holds
        // one per level. If the open fails, the list is empty and remove() decides the outcome.
        const OwnedFolder inside(*this, name);
        // Swapped for a link since it was looked at: not entered, and remove() below takes the link.
        for (const Entry &each : inside.entries()) {
            if (!inside.removeTree(each.name, errorText))
                return false;
        }
    }
    return remove(name, errorText);
}

bool OwnedFolder::makeFolder(const QString &name, QString *errorText) const
{
    if (!isOpen())
        return fail(errorText, m_error);
    if (!isEntryName(name))
        return fail(errorText, errnoText(EINVAL));
    const QByteArray encoded = QFile::encodeName(name);
    if (::mkdirat(m_fd.get(), encoded.constData(), 0755) == 0)
        return true;
    // Saved because fstatat() below may overwrite errno. A file or a link at the name, even a link
    // to a folder, still fails with EEXIST's text.
    const int error = errno;
    struct stat st { };
    if (error == EEXIST && ::fstatat(m_fd.get(), encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(st.st_mode))
        return true;
    return fail(errorText, errnoText(error));
}

bool OwnedFolder::isEntryName(const QString &name)
{
    // A slash would let a name reach beyond the folder, and an absolute path makes the kernel
    // ignore the descriptor altogether.
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QChar(0)) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

} // namespace kestrune
