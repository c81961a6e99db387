#include "persistence/FileBackups.h"

#include "core/AppConstants.h"
#include "core/DescriptorIo.h"
#include "core/DiagnosticLogger.h"
#include "core/FileDescriptor.h"
#include "core/FileDigest.h"
#include "core/FileIdentity.h"
#include "core/LockedFile.h"
#include "core/OwnedFolder.h"
#include "persistence/WriteJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::FileBackups {

namespace {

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

std::atomic<int (*)(int)> folderSync {nullptr};
std::atomic<int (*)(int)> fileSync {nullptr};

QMutex g_hookMutex;
std::function<void()> g_partNamedHook;
std::function<void()> g_copiedHook;

std::function<void()> testHook(const std::function<void()> &hook)
{
    QMutexLocker lock(&g_hookMutex);
    return hook;
}

bool syncFile(int fd)
{
    int (*sync)(int) = fileSync.load();
    return (sync ? sync(fd) : ::fsync(fd)) == 0;
}

// Gives `from` the name `to` in `dir` unless something has that name already.
bool renameNoReplace(int dir, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the name is a fresh UUID's, so nothing else takes it.
    return ::renameat(dir, from.constData(), dir, to.constData()) == 0;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameTimes(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nothing of the file changed between the two looks: its size, its content's time, its status's.
bool unchangedBetween(const struct stat &before, const struct stat &after)
{
    return before.st_size == after.st_size && sameTimes(before.st_mtim, after.st_mtim)
        && sameTimes(before.st_ctim, after.st_ctim);
}

// Copies the bytes `source` holds now into `target`: exactly the size it has when the copy
// begins, never more, and only when nothing of it changed while they were read (a file another
// program keeps writing is tried a few times, then refused). The SHA-256 of the copy, or the reason.
struct Copied {
    QString digest;
    QString error;
};
Copied copyStill(int source, int target)
{
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        struct stat before { };
        struct stat after { };
        if (::fstat(source, &before) != 0 || ::ftruncate(target, 0) != 0 || ::lseek(target, 0, SEEK_SET) != 0)
            return {QString(), errnoText(errno)};
        int writeError = 0;
        const FileDigest::Read read = FileDigest::read(source, before.st_size, [&](const char *data, qsizetype size) {
            if (DescriptorIo::writeAll(target, data, size))
                return true;
            writeError = errno;
            return false;
        });
        if (read.error || read.stopped)
            return {QString(), errnoText(read.error ? read.error : writeError)};
        if (::fstat(source, &after) != 0)
            return {QString(), errnoText(errno)};
        if (read.size == before.st_size && unchangedBetween(before, after))
            return {read.digest, QString()};
    }
    return {QString(), QStringLiteral("it kept changing while it was being copied")};
}

// Copies `source` (open, regular) into a new file `name` of `folder`, both synced: the file, and
// the folder, so that the backup's name outlasts a crash right after the original is touched.
// The bytes go under a name of their own first, held locked, and take the backup's name only once
// whole: a process killed midway leaves no part copy under a name a backup has.
Copied copyInto(int source, mode_t mode, const OwnedFolder &folder, const QString &fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    const QByteArray partName = QFile::encodeName(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String(partialSuffix));
    const int dir = folder.fd();
    // Held from before it has its name until it is whole: the launch's sweep takes only what a
    // process that ended left.
    const FileDescriptor target = LockedFile::create(dir, partName);
    if (target.get() < 0)
        return {QString(), errnoText(errno)};
    if (const std::function<void()> hook = testHook(g_partNamedHook); hook)
        hook();
    Copied copied = copyStill(source, target.get());
    if (copied.error.isEmpty() && (::fchmod(target.get(), mode & 0777) != 0 || !syncFile(target.get())))
        copied = {QString(), errnoText(errno)};
    if (copied.error.isEmpty()) {
        if (const std::function<void()> hook = testHook(g_copiedHook); hook)
            hook();
    }
    bool named = false;
    if (copied.error.isEmpty()) {
        named = renameNoReplace(dir, partName, name);
        if (!named)
            copied = {QString(), errnoText(errno)};
    }
    if (copied.error.isEmpty() && !syncFolder(dir))
        copied = {QString(), errnoText(errno)};
    if (!copied.error.isEmpty())
        ::unlinkat(dir, named ? name.constData() : partName.constData(), 0);
    return copied;
}

} // namespace

OwnedFolder openFolder(QString *errorText)
{
    const OwnedFolder data(AppConstants::appSupportDirectory());
    const QString name = QStringLiteral("backups");
    if (const std::optional<OwnedFolder::Entry> entry = data.entry(name); entry && entry->type == S_IFLNK) {
        DiagnosticLogger::warn(QStringLiteral("FileWriteTool"),
            QStringLiteral("The backups folder was a link; a folder of its own takes its place"));
        data.remove(name);
    }
    data.makeFolder(name);
    OwnedFolder backups(data, name);
    if (!backups.isOpen()) {
        if (errorText)
            *errorText = QStringLiteral("the backups folder cannot be opened: ") + backups.errorString();
        return backups;
    }
    // Private: the backups hold the user's files. A file system that keeps no modes (a data
    // folder moved to a FAT disk) cannot make it so, and the backups are still wanted there.
    if (::fchmod(backups.fd(), 0700) != 0)
        DiagnosticLogger::warn(QStringLiteral("FileWriteTool"),
            QStringLiteral("The backups folder could not be made private: ") + errnoText(errno));
    return backups;
}

QString directory()
{
    const OwnedFolder backups = openFolder();
    return backups.path();
}

bool syncFolder(int folder)
{
    int (*sync)(int) = folderSync.load();
    // Some file systems cannot sync a folder at all; on those nothing more can be done.
    return (sync ? sync(folder) : ::fsync(folder)) == 0 || errno == EINVAL || errno == ENOTSUP;
}

void setFolderSyncForTesting(int (*sync)(int fd))
{
    folderSync = sync;
}

void setFileSyncForTesting(int (*sync)(int fd))
{
    fileSync = sync;
}

void setPartNamedHookForTesting(std::function<void()> hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_partNamedHook = std::move(hook);
}

void setCopiedHookForTesting(std::function<void()> hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_copiedHook = std::move(hook);
}

void removeLeftovers()
{
    const OwnedFolder folder = openFolder();
    if (!folder.isOpen())
        return;
    for (const OwnedFolder::Entry &entry : folder.entries()) {
        if (entry.type != S_IFREG || !entry.name.endsWith(QLatin1String(partialSuffix)))
            continue;
        const FileDescriptor part(::openat(
            folder.fd(), QFile::encodeName(entry.name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A copy still being made holds its lock.
        if (part.get() >= 0 && ::flock(part.get(), LOCK_EX | LOCK_NB) == 0) {
            DiagnosticLogger::info(
                QStringLiteral("FileWriteTool"), QStringLiteral("A backup copy cut short was removed: ") + entry.name);
            folder.remove(entry.name);
        }
    }
}

QString kindOfFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    return QStringLiteral("not a regular file");
}

QString backupName(const QString &fileName, const QUuid &id)
{
    const QString tail = u'.' + id.toString(QUuid::WithoutBraces).toUpper() + QLatin1String(backupSuffix);
    const qsizetype room = maxNameBytes - QFile::encodeName(tail).size();
    QString stem = fileName;
    while (!stem.isEmpty() && QFile::encodeName(stem).size() > room) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + tail;
}

std::optional<QString> create(const QString &path, QString *errorText, QByteArray *digest)
{
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    FileDescriptor source(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return copyOf(source.get(), path, errorText, digest);
}

std::optional<QString> copyOf(int source, const QString &path, QString *errorText, QByteArray *digest)
{
    const int openError = errno; // why `source` could not be opened, before pruning changes errno
    if (pruneDue())
        removeExpired();
    QString folderError;
    const OwnedFolder folder = openFolder(&folderError);
    const QString name = backupName(QFileInfo(path).fileName(), QUuid::createUuid());
    const QString backup = folder.path() + u'/' + name;

    std::optional<QString> failure;
    QString copiedDigest;
    struct stat st { };
    if (source < 0) {
        failure = errnoText(openError);
    } else if (::fstat(source, &st) != 0) {
        failure = errnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        failure = QStringLiteral("it is ") + kindOfFile(st.st_mode);
    } else if (!folder.isOpen()) {
        failure = folderError;
    } else if (const std::optional<QString> kernel = FileIdentity::kernelFileSystem(source)) {
        // Such "files" hold the kernel's (and this process's) state, never a user's document.
        failure = QStringLiteral("it lies in ") + *kernel + QStringLiteral(", which holds no user's files");
    } else {
        const Copied copied = copyInto(source, st.st_mode, folder, name);
        if (copied.error.isEmpty())
            copiedDigest = copied.digest;
        else
            failure = copied.error;
    }
    if (!failure) {
        if (digest)
            *digest = copiedDigest.toLatin1();
        return backup;
    }
    DiagnosticLogger::warn(QStringLiteral("FileWriteTool"),
        QStringLiteral("Backup copy failed: ") + *failure + QStringLiteral(" (") + path + u')');
    if (errorText)
        *errorText = *failure;
    return std::nullopt;
}

void removeExpired(const QDateTime &now)
{
    const QDateTime cutoff = now.addDays(-retentionDays);
    // Only backups go: files and links (as links) by their suffix, never anything a link leads to.
    const OwnedFolder folder = openFolder();
    // A backup that a write cut short still needs, to be put back at the next start, stays.
    const QSet<QString> inUse = WriteJournal::namesInUse(folder);
    for (const OwnedFolder::Entry &entry : folder.entries()) {
        if ((entry.type == S_IFREG || entry.type == S_IFLNK) && entry.name.endsWith(QLatin1String(backupSuffix))
            && entry.modified < cutoff && !inUse.contains(entry.name))
            folder.remove(entry.name);
    }
}

} // namespace kestrune::FileBackups
