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
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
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

// What stands at a path, as a reason it is not used; empty for a regular file of the user's.
QString notAFileOfTheUser(const struct stat &status)
{
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("it is a named pipe, not a regular file");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return QStringLiteral("it is a device, not a regular file");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a regular file");
    if (status.st_uid != ::getuid())
        return QStringLiteral("it belongs to another user (uid %1)").arg(status.st_uid);
    return {};
}

// How the store's file can be used now. QSettings opens it blocking (a named pipe would hang the
// launch), follows a link to write (replacing what the link leads to, a device as well), and
// opens the lock file beside it the same way to write: only a regular file of the user's is
// read and written as it is; one reached through a link, or beside a lock that is no regular
// file, is read only.
struct StoreFile {
    enum class Use { Direct, ReadOnly, Refused } use = Use::Direct;
    QString target; // ReadOnly: the regular file to read
    QString why; // otherwise, why it is not written
};

StoreFile inspectStore(const QString &path)
{
    StoreFile file;
    const auto refuse = [&file](const QString &why) {
        file.use = StoreFile::Use::Refused;
        file.why = why;
        return file;
    };
    struct stat status { };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT)
            return file; // made by the first write
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISLNK(status.st_mode)) {
        if (const QString why = notAFileOfTheUser(status); !why.isEmpty())
            return refuse(why);
        const QString lock = path + QStringLiteral(".lock");
        if (::lstat(QFile::encodeName(lock).constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
            file.use = StoreFile::Use::ReadOnly;
            file.target = path;
            file.why = QStringLiteral("its lock file %1 is not a regular file").arg(lock);
        }
        return file;
    }
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &status) != 0)
        return refuse(QStringLiteral("it is a link to nothing"));
    if (const QString why = notAFileOfTheUser(status); !why.isEmpty())
        return refuse(QStringLiteral("it is a link to %1, and %2").arg(target, why));
    file.use = StoreFile::Use::ReadOnly;
    file.target = target;
    file.why = QStringLiteral("it is a link to %1, and Kestrune does not write through a link").arg(target);
    return file;
}

// The settings of a store whose file is not written, kept for this run: what a file that can be
// read held when first read, with the changes made since.
QVariantMap g_memory;
QString g_memoryPath; // the store g_memory stands for; empty when none
QString g_toldRefusal; // the last refusal logged, so that each is logged once

// Under g_pathMutex. The settings kept for `path` in place of its file, read from the file that
// can be read the first time, with the refusal logged once.
QVariantMap &memoryFor(const QString &path, const StoreFile &file)
{
    if (g_memoryPath != path) {
        g_memoryPath = path;
        g_memory.clear();
        if (file.use == StoreFile::Use::ReadOnly) {
            const QSettings readable(file.target, QSettings::IniFormat);
            for (const QString &key : readable.allKeys())
                g_memory.insert(key, readable.value(key));
        }
    }
    if (g_toldRefusal != file.why) {
        g_toldRefusal = file.why;
        DiagnosticLogger::warn(QStringLiteral("UserSettings"), UserSettings::describeRefusal(path, file.why,
            file.use == StoreFile::Use::ReadOnly));
    }
    return g_memory;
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
    // A lock that is no regular file would be read blocking, or through a link.
    struct stat status { };
    if (::lstat(QFile::encodeName(store.absoluteFilePath() + QStringLiteral(".lock")).constData(), &status) == 0
        && !S_ISREG(status.st_mode))
        return;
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

QString UserSettings::describeRefusal(const QString &path, const QString &why, bool read)
{
    return QStringLiteral("The settings file %1 is %2 (%3). Changes to the settings apply until Kestrune quits; the "
                          "file is left as it is.")
        .arg(path, read ? QStringLiteral("read but not written") : QStringLiteral("neither read nor written"), why);
}

QString UserSettings::storeRefusal()
{
    const QString path = storePath();
    const StoreFile file = inspectStore(path);
    return file.use == StoreFile::Use::Direct
        ? QString()
        : describeRefusal(path, file.why, file.use == StoreFile::Use::ReadOnly);
}

QVariant UserSettings::value(const QString &key, const QVariant &fallback) const
{
    const QString path = storePath();
    const StoreFile file = inspectStore(path);
    if (file.use == StoreFile::Use::Direct)
        return openStore()->value(key, fallback);
    QMutexLocker lock(&g_pathMutex);
    return memoryFor(path, file).value(key, fallback);
}

bool UserSettings::contains(const QString &key) const
{
    const QString path = storePath();
    const StoreFile file = inspectStore(path);
    if (file.use == StoreFile::Use::Direct)
        return openStore()->contains(key);
    QMutexLocker lock(&g_pathMutex);
    return memoryFor(path, file).contains(key);
}

void UserSettings::setValue(const QString &key, const QVariant &value)
{
    change(key, [&key, &value](QSettings &store) { store.setValue(key, value); },
        [&key, &value](QVariantMap &memory) { memory.insert(key, value); });
}

void UserSettings::remove(const QString &key)
{
    change(key, [&key](QSettings &store) { store.remove(key); },
        [&key](QVariantMap &memory) {
            // As QSettings::remove: the key and every key under it.
            memory.remove(key);
            const QString group = key + u'/';
            memory.removeIf([&group](const auto &entry) { return entry.key().startsWith(group); });
        });
}

void UserSettings::change(const QString &key, const std::function<void(QSettings &)> &inStore,
    const std::function<void(QVariantMap &)> &inMemory)
{
    const QString path = storePath();
    const StoreFile file = inspectStore(path);
    if (file.use != StoreFile::Use::Direct) {
        {
            QMutexLocker lock(&g_pathMutex);
            inMemory(memoryFor(path, file));
        }
        noteRefusedWrite(key, path, file.why);
        Q_EMIT changed(key);
        return;
    }
    QSettings::Status status = QSettings::NoError;
    {
        auto store = openStore();
        inStore(*store);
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
    noteRefusedWrite(key, path, WriteRefusal::describe(WriteRefusal::probe(path)));
}

void UserSettings::noteRefusedWrite(const QString &key, const QString &path, const QString &why)
{
    const QString message = QStringLiteral("A change to the setting \"%1\" could not be saved to %2 (%3). It "
                                           "applies until Kestrune quits.")
                                .arg(key, path, why);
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
