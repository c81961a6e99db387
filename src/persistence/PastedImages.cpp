#include "persistence/PastedImages.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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
    if (!directlyIn(path, directory()) || !QFileInfo(path).isFile())
        return path;
    const QString folder = directory() + u'/' + sessionId.toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(folder)) {
        DiagnosticLogger::warn(kCategory, QStringLiteral("Could not create ") + folder);
        return path;
    }
    const QString moved = freeName(folder, QFileInfo(path).fileName());
    if (!QFile::rename(path, moved)) {
        DiagnosticLogger::warn(kCategory, QStringLiteral("Could not move %1 to %2").arg(path, folder));
        return path;
    }
    return moved;
}

void removeForDeletedSessions(const QList<QUuid> &sessionIds)
{
    const QString root = directory();
    for (const QUuid &id : sessionIds) {
        QDir folder(root + u'/' + id.toString(QUuid::WithoutBraces));
        if (folder.exists() && !folder.removeRecursively())
            DiagnosticLogger::warn(kCategory, QStringLiteral("Could not remove ") + folder.path());
    }
    const QFileInfoList loose = QDir(root).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : loose) {
        if (!held().contains(QDir::cleanPath(file.absoluteFilePath())))
            remove(file.absoluteFilePath());
    }
}

} // namespace kestrune::PastedImages
