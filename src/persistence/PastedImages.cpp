#include "persistence/PastedImages.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/OwnedFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::PastedImages {

namespace {

const QString kCategory = QStringLiteral("PastedImages");

QSet<QString> &held()
{
    static QSet<QString> paths;
    return paths;
}

// `path` names a file directly in `folder`: anything else is no pasted image of ours.
bool directlyIn(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    return info.isAbsolute() && QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(folder);
}

// `name` in `folder`, or "<stem> (2).<suffix>" and onwards when that is taken.
QString freeName(const QString &folder, const QString &name)
{
    const QFileInfo info(name);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString path = folder + u'/' + name;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = folder + u'/' + stem + QStringLiteral(" (%1)").arg(n) + suffix;
    return path;
}

// A name newPath() gives, also with the number freeName() adds: only such files are Kestrune's.
bool isPastedImageName(const QString &name)
{
    // Anchored as a whole: "$" alone would also match before a final line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "Pasted image [0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}( \\([1-9][0-9]*\\))?\\.png")));
    return pattern.match(name).hasMatch();
}

void removeEntry(const OwnedFolder &folder, const QString &name)
{
    QString why;
    if (!folder.remove(name, &why))
        DiagnosticLogger::warn(kCategory, QStringLiteral("Could not remove %1/%2: %3").arg(folder.path(), name, why));
}

// Kestrune's images in `folder`: a file or a link by its own name pattern, nothing else.
void removePastedImagesIn(const OwnedFolder &folder, const QString &heldPrefix)
{
    for (const OwnedFolder::Entry &entry : folder.entries()) {
        if ((entry.type == S_IFREG || entry.type == S_IFLNK) && isPastedImageName(entry.name)
            && !held().contains(heldPrefix + entry.name))
            removeEntry(folder, entry.name);
    }
}

// A session's folder: a link in its place goes as a link (never what it leads to); a real one
// loses Kestrune's images and goes when nothing else is left in it.
void removeSessionFolder(const OwnedFolder &root, const QString &name)
{
    const std::optional<OwnedFolder::Entry> entry = root.entry(name);
    if (!entry)
        return;
    if (entry->type == S_IFLNK) {
        removeEntry(root, name);
        return;
    }
    const OwnedFolder folder(root, name);
    if (!folder.isOpen())
        return; // not a folder (or swapped for a link since): not ours to touch
    removePastedImagesIn(folder, QDir::cleanPath(directory() + u'/' + name) + u'/');
    if (folder.entries().isEmpty())
        removeEntry(root, name);
    else
        DiagnosticLogger::warn(
            kCategory, QStringLiteral("Kept %1: it holds files Kestrune did not make").arg(folder.path()));
}

void remove(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        DiagnosticLogger::warn(kCategory, QStringLiteral("Could not remove %1: %2").arg(path, file.errorString()));
}

} // namespace

QString directory()
{
    return AppConstants::ensureDirectory(QStringLiteral("Pasted Images"));
}

QString newPath()
{
    const QString stem = QStringLiteral("Pasted image ")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    return freeName(directory(), stem + QStringLiteral(".png"));
}

void hold(const QString &path)
{
    held().insert(QDir::cleanPath(path));
}

void discard(const QString &path)
{
    held().remove(QDir::cleanPath(path));
    if (directlyIn(path, directory()))
        remove(path);
}

QString keepWithSession(const QString &path, const QUuid &sessionId)
{
    held().remove(QDir::cleanPath(path));
    if (!directlyIn(path, directory()))
        return path;
    // Moved only between folders held open, never through a link: a session folder that is a
    // link would take the image out of Kestrune's folders.
    const OwnedFolder root(directory());
    const QString name = QFileInfo(path).fileName();
    const std::optional<OwnedFolder::Entry> image = root.isOpen() ? root.entry(name) : std::nullopt;
    if (!image || image->type != S_IFREG)
        return path;
    const QString session = sessionId.toString(QUuid::WithoutBraces);
    QString why;
    if (!root.makeFolder(session, &why)) {
        DiagnosticLogger::warn(kCategory, QStringLiteral("Could not create %1/%2: %3").arg(root.path(), session, why));
        return path;
    }
    const OwnedFolder folder(root, session);
    if (!folder.isOpen()) {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Kept %1 where it is: %2/%3 is not a folder of Kestrune's").arg(path, root.path(), session));
        return path;
    }
    const QFileInfo info(name);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString moved = name;
    for (int n = 2; n < 10000; ++n) {
        if (::renameat2(root.fd(), QFile::encodeName(name).constData(), folder.fd(),
                QFile::encodeName(moved).constData(), RENAME_NOREPLACE)
            == 0)
            return directory() + u'/' + session + u'/' + moved;
        if (errno != EEXIST)
            break;
        moved = info.completeBaseName() + QStringLiteral(" (%1)").arg(n) + suffix;
    }
    DiagnosticLogger::warn(kCategory, QStringLiteral("Could not move %1 to %2/%3").arg(path, root.path(), session));
    return path;
}

void removeForDeletedSessions(const QList<QUuid> &sessionIds)
{
    // The folder itself may be a link the user made after moving it; nothing inside it is followed.
    const OwnedFolder root(directory());
    if (!root.isOpen()) {
        DiagnosticLogger::warn(kCategory, QStringLiteral("Could not open %1: %2").arg(root.path(), root.errorString()));
        return;
    }
    for (const QUuid &id : sessionIds)
        removeSessionFolder(root, id.toString(QUuid::WithoutBraces));
    removePastedImagesIn(root, QDir::cleanPath(directory()) + u'/');
}

} // namespace kestrune::PastedImages
