/*
 * Makes a folder and its parent when missing, then checks type, owner and mode of both, returning
 * the first fault as text or an empty string. The parent goes first, because mkdir() makes one
 * level only and the folder could not be made without it.
 */
#include "core/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::PrivateFolder {

namespace {

QString folderFault(const QString &folder, bool holding)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    // EEXIST only says that something has the name; lstat() tells a real folder from a link, which
    // is refused.
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user %1").arg(st.st_uid);
    // 0755 passes and 0775 does not. The sticky bit earns no exception: a parent of mode 1777 is
    // refused, shown as 777.
    if (holding && (st.st_mode & 0022) != 0)
        return QStringLiteral("its mode is %1: others can write in it").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    if (!holding && (st.st_mode & 0777) != 0700)
        return QStringLiteral("its mode is %1, not 700").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return QString();
}

} // namespace

QString fault(const QString &folder, QString *refused)
{
    const QString holding = QFileInfo(folder).absolutePath();
    for (const QString &path : {holding, folder}) {
        const QString why = folderFault(path, path == holding);
        if (!why.isEmpty()) {
            if (refused)
                *refused = path;
            return why;
        }
    }
    return QString();
}

} // namespace kestrune::PrivateFolder
