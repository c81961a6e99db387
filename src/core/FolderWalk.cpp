/*
 * Opens a folder by stepping down from the root with openat, each component relative to the
 * descriptor of the one above, so a renamed or swapped parent cannot redirect the walk. It ends
 * with the folder's descriptor, with the first link met, or with an error text. For
 * "/home/al/docs" with al a link, it stops with link.folder "/home/al".
 */
#include "core/FolderWalk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

FolderWalk FolderWalk::open(const QString &folder)
{
    FolderWalk result;
    result.fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (result.fd.get() < 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const QStringList parts = QDir::cleanPath(folder).split(u'/', Qt::SkipEmptyParts);
    QString walked;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        walked += u'/' + parts[i];
        // The last folder is written in, so it is opened for reading (and syncing); the ones
        // above only need to be passed through.
        const int flags = (i + 1 == parts.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat(result.fd.get(), name.constData(), flags);
        if (next < 0) {
            // Saved first, since fstatat may overwrite errno. The failed open does not itself say
            // whether the name is a link.
            const int error = errno;
            struct stat st { };
            if (::fstatat(result.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                char destination[PATH_MAX];
                // readlinkat adds no terminating NUL, so the length bounds the text.
                const ssize_t length = ::readlinkat(result.fd.get(), name.constData(), destination, sizeof destination);
                result.link = Link {walked,
                    length > 0 ? QFile::decodeName(QByteArray(destination, length)) : QStringLiteral("another folder")};
            } else {
                result.error = QStringLiteral("%1: %2").arg(walked, QString::fromLocal8Bit(std::strerror(error)));
            }
            result.fd.reset(-1);
            return result;
        }
        // The parent is closed only now, after its child was opened through it.
        result.fd.reset(next);
    }
    return result;
}

} // namespace kestrune
