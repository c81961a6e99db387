#include "persistence/FileBackups.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/FileDescriptor.h"
#include "core/FileIdentity.h"
#include "core/OwnedFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// The backups folder, held open: a folder of Kestrune's own with mode 0700. A link (or a file)
// where it belongs is removed and a real folder made in its place, so that neither its mode
// nor a backup goes through the link to a folder of the user's. Not open when that fails.
OwnedFolder openBackups(QString *errorText = nullptr)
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
    ::fchmod(backups.fd(), 0700);
    return backups;
}

// Copies `source` (open, regular) into a new file `name` of `folder`, adding what it copies to
// `digest`; the reason when it fails.
std::optional<QString> copyInto(
    int source, mode_t mode, const OwnedFolder &folder, const QString &fileName, QCryptographicHash &digest)
{
    const QByteArray name = QFile::encodeName(fileName);
    const int dir = folder.fd();
    FileDescriptor target(::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        return errnoText(errno);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t read = ::read(source, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0 || (read > 0 && !writeAll(target.get(), buffer, read))) {
            const int error = errno;
            ::unlinkat(dir, name.constData(), 0);
            return errnoText(error);
        }
        if (read == 0)
            break;
        digest.addData(QByteArrayView(buffer, read));
    }
    // The backup must outlast a crash right after the original is replaced.
    if (::fchmod(target.get(), mode & 0777) != 0 || ::fsync(target.get()) != 0) {
        const int error = errno;
        ::unlinkat(dir, name.constData(), 0);
        return errnoText(error);
    }
    return std::nullopt;
}

} // namespace

QString directory()
{
    const OwnedFolder backups = openBackups();
    return backups.path();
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
    const OwnedFolder folder = openBackups(&folderError);
    const QString name = backupName(QFileInfo(path).fileName(), QUuid::createUuid());
    const QString backup = folder.path() + u'/' + name;

    std::optional<QString> failure;
    QCryptographicHash hash(QCryptographicHash::Sha256);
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
        failure = copyInto(source, st.st_mode, folder, name, hash);
    }
    if (!failure) {
        if (digest)
            *digest = hash.result().toHex();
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
    const OwnedFolder folder = openBackups();
    for (const OwnedFolder::Entry &entry : folder.entries()) {
        if ((entry.type == S_IFREG || entry.type == S_IFLNK) && entry.name.endsWith(QLatin1String(backupSuffix))
            && entry.modified < cutoff)
            folder.remove(entry.name);
    }
}

} // namespace kestrune::FileBackups
