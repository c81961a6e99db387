#include "persistence/FileBackups.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUuid>

namespace kestrune::FileBackups {

namespace {

constexpr auto backupSuffix = ".agentbak";

// Pruning walks the folder; once an hour per process is plenty.
bool pruneDue()
{
    static QMutex mutex;
    static QDateTime lastPrune;
    QMutexLocker lock(&mutex);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (lastPrune.isValid() && lastPrune.secsTo(now) < 3600)
        return false;
    lastPrune = now;
    return true;
}

} // namespace

QString directory()
{
    const QString path = AppConstants::ensureDirectory(QStringLiteral("backups"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

std::optional<QString> create(const QString &path)
{
    if (pruneDue())
        removeExpired();
    const QString backup = directory() + u'/' + QFileInfo(path).fileName() + u'.'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String(backupSuffix);
    QFile source(path);
    if (!source.copy(backup)) {
        DiagnosticLogger::warn(QStringLiteral("FileWriteTool"),
            QStringLiteral("Backup copy failed: ") + source.errorString() + QStringLiteral(" (") + path + u')');
        QFile::remove(backup);
        return std::nullopt;
    }
    QFile copy(backup);
    // The age that expiry counts starts with the backup, not with the original's last change.
    if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        copy.close();
    }
    copy.setPermissions(source.permissions());
    return backup;
}

void removeExpired(const QDateTime &now)
{
    const QDateTime cutoff = now.addDays(-retentionDays);
    QDirIterator it(directory(), {QStringLiteral("*") + QLatin1String(backupSuffix)}, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.lastModified() < cutoff)
            QFile::remove(info.filePath());
    }
}

} // namespace kestrune::FileBackups
