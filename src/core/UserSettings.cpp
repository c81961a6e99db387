#include "core/UserSettings.h"

#include "core/DiagnosticLogger.h"
#include "core/WriteRefusal.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <memory>
#include <unistd.h>

namespace kestrune {

namespace {

QMutex g_pathMutex;
QString g_overridePath;
QString g_lastWriteError; // of the last failed write, until one succeeds

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(UserSettings::storePath(), QSettings::IniFormat);
}

} // namespace

UserSettings &UserSettings::instance()
{
    static UserSettings settings;
    return settings;
}

void UserSettings::useStore(const QString &iniPath)
{
    QMutexLocker lock(&g_pathMutex);
    g_overridePath = iniPath;
}

QString UserSettings::storePath()
{
    {
        QMutexLocker lock(&g_pathMutex);
        if (!g_overridePath.isEmpty())
            return g_overridePath;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Kestrune/Kestrune.conf");
}

void UserSettings::sweepLeftovers()
{
    const QFileInfo store(storePath());
    // QSettings writes the store under this lock, through a temporary copy beside it
    // ("Kestrune.conf.<6 letters>") that a kill leaves behind with the lock. A lock whose
    // process has ended is taken over; one still held means another process writes now.
    QLockFile lock(store.absoluteFilePath() + QStringLiteral(".lock"));
    if (!lock.tryLock(0))
        return;
    const QRegularExpression copyName(
        QStringLiteral("^%1\\.[A-Za-z]{6}$").arg(QRegularExpression::escape(store.fileName())));
    int removed = 0;
    const QFileInfoList beside = store.absoluteDir().entryInfoList(
        {store.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : beside) {
        if (file.isSymLink() || file.ownerId() != ::geteuid() || !copyName.match(file.fileName()).hasMatch())
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    lock.unlock();
    if (removed > 0)
        DiagnosticLogger::info(QStringLiteral("UserSettings"),
            QStringLiteral("Removed %1 temporary copies of the settings left by a write cut short").arg(removed));
}

QVariant UserSettings::value(const QString &key, const QVariant &fallback) const
{
    return openStore()->value(key, fallback);
}

bool UserSettings::contains(const QString &key) const
{
    return openStore()->contains(key);
}

void UserSettings::setValue(const QString &key, const QVariant &value)
{
    QSettings::Status status = QSettings::NoError;
    {
        auto store = openStore();
        store->setValue(key, value);
        store->sync();
        status = store->status();
    }
    noteWrite(key, status);
    Q_EMIT changed(key);
}

void UserSettings::remove(const QString &key)
{
    QSettings::Status status = QSettings::NoError;
    {
        auto store = openStore();
        store->remove(key);
        store->sync();
        status = store->status();
    }
    noteWrite(key, status);
    Q_EMIT changed(key);
}

void UserSettings::noteWrite(const QString &key, int status)
{
    // The unsaved value stays in the process's copy of the store, so the running application
    // shows it; a later successful write takes it to the file too.
    if (status == QSettings::NoError) {
        bool hadFailed = false;
        {
            QMutexLocker lock(&g_pathMutex);
            hadFailed = !g_lastWriteError.isEmpty();
            g_lastWriteError.clear();
        }
        if (hadFailed)
            Q_EMIT writeRecovered();
        return;
    }
    const QString path = storePath();
    const QString message = QStringLiteral("A change to the setting \"%1\" could not be saved to %2 (%3). It "
                                           "applies until Kestrune quits.")
                                .arg(key, path, WriteRefusal::describe(WriteRefusal::probe(path)));
    {
        QMutexLocker lock(&g_pathMutex);
        g_lastWriteError = message;
    }
    DiagnosticLogger::error(QStringLiteral("UserSettings"), message);
    Q_EMIT writeFailed(key, message);
}

QString UserSettings::lastWriteError() const
{
    QMutexLocker lock(&g_pathMutex);
    return g_lastWriteError;
}

QString UserSettings::string(const QString &key, const QString &fallback) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

std::optional<QString> UserSettings::optionalString(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

bool UserSettings::boolean(const QString &key, bool fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    // INI files store Booleans as text.
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

qint64 UserSettings::integer(const QString &key, qint64 fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : fallback;
}

QStringList UserSettings::stringList(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return {};
    if (v.typeId() == QMetaType::QString)
        return v.toString().isEmpty() ? QStringList() : QStringList {v.toString()};
    return v.toStringList();
}

} // namespace kestrune
