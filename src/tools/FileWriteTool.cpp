#include "tools/FileWriteTool.h"

#include "core/AtomicReplaceFile.h"
#include "core/FileDescriptor.h"
#include "core/FileIdentity.h"
#include "core/Graphemes.h"
#include "core/ThreadPoolTask.h"
#include "core/WriteTarget.h"
#include "persistence/FileBackups.h"
#include "tools/FileReadTool.h"
#include "tools/LineSplitter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

struct WriteRequest {
    QString pathAsSent;
    QString path; // standardized, as file_read keeps its read times
    QString kernelPath; // absolute but not cleaned: ".." is the kernel's to resolve
    QString content;
};

bool changedSinceLastRead(const struct stat &st, const QString &path)
{
    const QDateTime modified
        = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    const auto lastRead = FileReadTool::lastReadTime(path);
    return lastRead && modified > *lastRead;
}

// The backup of the file `target` found, read through the descriptor that found it, so that it
// is a copy of the very file that is then replaced.
std::optional<QString> backUp(const WriteTarget &target, QString *why, QByteArray *digest)
{
    const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(target.fileFd());
    FileDescriptor source(::open(reopen.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return FileBackups::copyOf(source.get(), target.path(), why, digest);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAllAt(int fd, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Copies the backup back over the file `fd` after a write in place failed halfway.
bool putBack(int fd, const QString &backupPath)
{
    FileDescriptor backup(::open(QFile::encodeName(backupPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (backup.get() < 0)
        return false;
    char buffer[64 * 1024];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::read(backup.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(fd, buffer + done, size_t(n - done), offset + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        offset += n;
    }
    return ::ftruncate(fd, offset) == 0 && ::fsync(fd) == 0;
}

struct InPlace {
    bool cannotOpen = false; // the file could not be opened for writing, and is untouched
    QString error; // empty on success
    QString syncWarning;
};

// Writes `bytes` into the file itself, as an editor keeping a file's identity does: its owner,
// group, attributes and other hard links stay. Not atomic, which is why the backup comes first:
// a write that fails halfway puts the backup's bytes back.
InPlace writeInPlace(const WriteTarget &target, const QByteArray &bytes, const QString &backupPath)
{
    InPlace outcome;
    const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(target.fileFd());
    FileDescriptor fd(::open(reopen.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st { };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        outcome.cannotOpen = true;
        outcome.error = errnoText(errno);
        return outcome;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != target.status().st_dev || st.st_ino != target.status().st_ino
        || !target.unchanged()) {
        outcome.error = QStringLiteral("it was replaced while it was being written, so it was left as it is");
        return outcome;
    }
    if (!writeAllAt(fd.get(), bytes.constData(), bytes.size()) || ::ftruncate(fd.get(), off_t(bytes.size())) != 0) {
        const int error = errno;
        outcome.error = errnoText(error)
            + (putBack(fd.get(), backupPath) ? QStringLiteral("; its previous content was put back")
                                             : QStringLiteral("; it may be partly written, and its previous "
                                                              "content is in the backup ")
                        + backupPath);
        return outcome;
    }
    // Privileged writers keep set-ID bits on a write; new content must not.
    const mode_t mode = AtomicReplaceFile::modeForNewContent(st.st_mode);
    if (mode != (st.st_mode & 07777))
        ::fchmod(fd.get(), mode);
    if (::fsync(fd.get()) != 0)
        outcome.syncWarning = errnoText(errno);
    return outcome;
}

// Replaces the file by a new one carrying over what the process may; what it could not carry
// over goes into `notKept`. `mustKeep`: give up (nothing written) rather than lose anything.
// Returns false with `error` set when nothing was written.
bool writeReplacing(const WriteTarget &target, const FileWriteRecord &record, const QByteArray &bytes, bool mustKeep,
    QStringList *notKept, QString *error, QString *syncWarning, bool *alreadyExists)
{
    AtomicReplaceFile file(target.folderFd(), target.name(), target.path());
    file.setNoReplace(!record.existed);
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    if (record.existed) {
        *notKept = FileIdentity::carryOver(target.fileFd(), target.status(), file.handle());
        if (mustKeep && !notKept->isEmpty()) {
            file.cancel();
            return false;
        }
    }
    if (!file.write(bytes)) {
        *error = file.errorString();
        return false;
    }
    if (!target.unchanged()) {
        file.cancel();
        *error = QStringLiteral("it was replaced while it was being written, so it was left as it is");
        return false;
    }
    if (!file.commit()) {
        *alreadyExists = file.alreadyExists();
        *error = file.alreadyExists()
            ? QStringLiteral("a file appeared at its name while it was being written, so it was left as it is")
            : file.errorString();
        return false;
    }
    *syncWarning = file.syncWarning();
    return true;
}

ToolOutput writeFile(const WriteRequest &request, const std::shared_ptr<std::atomic<bool>> &cancelled)
{
    // Checked again here, where the work starts: a Stop that came while the call waited for a
    // thread must leave the file untouched.
    if (cancelled->load())
        throw ToolError::executionFailed(
            QStringLiteral("Not written: the call was cancelled before the file was touched."));

    const QString folder = request.kernelPath.left(qMax<qsizetype>(request.kernelPath.lastIndexOf(u'/'), 1));
    QString error;
    if (!WriteTarget::makeFolders(folder, &error))
        throw ToolError::executionFailed(QStringLiteral("Could not create the folder ") + folder);

    const QString cannotWrite = QStringLiteral("Could not write ") + request.pathAsSent + QStringLiteral(": ");
    // The file the kernel reaches by the name: what is written, backed up and recorded.
    const WriteTarget target = WriteTarget::resolve(request.kernelPath);
    if (!target.isValid())
        throw ToolError::executionFailed(cannotWrite + target.errorString());
    if (target.exists() && S_ISDIR(target.status().st_mode))
        throw ToolError::executionFailed(cannotWrite + QStringLiteral("it is a directory"));
    // Looked at, never opened: opening a FIFO waits for a writer and a device reads without end.
    if (target.exists() && !S_ISREG(target.status().st_mode))
        throw ToolError::executionFailed(
            cannotWrite + QStringLiteral("it is ") + FileBackups::kindOfFile(target.status().st_mode));
    // The kernel's own files are no user's files: nothing of them is copied or written.
    if (const auto kernel = FileIdentity::kernelFileSystem(target.exists() ? target.fileFd() : target.folderFd()))
        throw ToolError::executionFailed(cannotWrite + QStringLiteral("it lies in ") + *kernel
            + QStringLiteral(", which holds the kernel's files, not the user's"));

    FileWriteRecord record;
    record.writtenPath = target.path();
    record.existed = target.exists();
    bool changed = false;
    if (record.existed) {
        changed = changedSinceLastRead(target.status(), request.path);
        // Nothing is replaced without a copy to undo it from.
        QString why;
        QByteArray digest;
        record.backupPath = backUp(target, &why, &digest);
        if (!record.backupPath) {
            throw ToolError::executionFailed(QStringLiteral("Could not back up ") + request.pathAsSent
                + QStringLiteral(" before writing it, so it was left unchanged: ") + why);
        }
        record.backupDigest = QString::fromLatin1(digest);
        record.backupMode = unsigned(target.status().st_mode & 07777);
    }

    const QByteArray bytes = request.content.toUtf8();
    QStringList notKept;
    QString syncWarning;
    bool written = false;
    const nlink_t links = record.existed ? target.status().st_nlink : 1;
    if (links <= 1) {
        // Written aside and moved into place in the folder found: readers see the old file or the
        // new one, never a mix. A file that appears at a free name meanwhile is not replaced.
        bool alreadyExists = false;
        written = writeReplacing(target, record, bytes, true, &notKept, &error, &syncWarning, &alreadyExists);
        if (!written && (notKept.isEmpty() || alreadyExists))
            throw ToolError::executionFailed(cannotWrite + error);
    }
    if (!written) {
        // A new file would lose other names (hard links) or what the process may not give it.
        const InPlace inPlace = writeInPlace(target, bytes, *record.backupPath);
        if (!inPlace.cannotOpen && !inPlace.error.isEmpty())
            throw ToolError::executionFailed(cannotWrite + inPlace.error);
        if (!inPlace.cannotOpen) {
            notKept.clear();
            syncWarning = inPlace.syncWarning;
        } else {
            // It cannot be written in place: replaced all the same, saying what is lost.
            bool alreadyExists = false;
            if (!writeReplacing(target, record, bytes, false, &notKept, &error, &syncWarning, &alreadyExists))
                throw ToolError::executionFailed(cannotWrite + error);
            if (links > 1)
                notKept.prepend(QStringLiteral("its %1 other hard links, which keep the old content").arg(links - 1));
        }
    }
    record.writtenDigest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    QString result = QStringLiteral("Written %1 chars (%2 lines) to ")
                         .arg(Graphemes::count(request.content))
                         .arg(LineSplitter::count(request.content))
        + request.pathAsSent;
    if (record.backupPath)
        result += QStringLiteral(" [backup:") + *record.backupPath + u']';
    if (changed)
        result += QStringLiteral(" \u26A0 File was modified externally since last read.");
    if (!notKept.isEmpty())
        result += QStringLiteral(" \u26A0 Could not keep ") + notKept.join(QStringLiteral(", ")) + u'.';
    const mode_t before = record.existed ? target.status().st_mode & 07777 : 0;
    if (before != AtomicReplaceFile::modeForNewContent(before))
        result += QStringLiteral(" The set-ID bits were cleared, as on any change to the file.");
    if (!syncWarning.isEmpty())
        result += QStringLiteral(" \u26A0 The file is written, but it could not be synced to disk (") + syncWarning
            + QStringLiteral("), so it may not survive a crash.");
    return ToolOutput {std::move(result), std::move(record)};
}

} // namespace

QList<ToolConventions::ToolProperty> FileWriteTool::inputProperties() const
{
    return {
        {QStringLiteral("file_path"), QStringLiteral("string"), QStringLiteral("Absolute path to write the file")},
        {QStringLiteral("content"), QStringLiteral("string"), QStringLiteral("Content to write to the file")},
    };
}

QStringList FileWriteTool::requiredProperties() const
{
    return {QStringLiteral("file_path"), QStringLiteral("content")};
}

QCoro::Task<ToolOutput> FileWriteTool::run(QJsonObject input, CancellationToken cancel)
{
    WriteRequest request;
    request.pathAsSent = ToolConventions::requireString(input, QStringLiteral("file_path"));
    request.content = ToolConventions::requireString(input, QStringLiteral("content"));
    request.path = ToolConventions::standardizedPath(request.pathAsSent);
    const QString expanded = ToolConventions::expandTilde(request.pathAsSent);
    request.kernelPath = QDir::isAbsolutePath(expanded) ? expanded : QDir::currentPath() + u'/' + expanded;
    // The last moment the call can be given up without anything changed; after it the write
    // runs to its end, whatever comes, and is reported.
    if (cancel.isCancelled())
        throw ToolError::executionFailed(
            QStringLiteral("Not written: the call was cancelled before the file was touched."));
    // Stop may come while the call waits for a pool thread: the work looks at this flag where
    // it starts (the token itself belongs to this thread).
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    CancellationRegistration onStop(cancel, [cancelled] { cancelled->store(true); });
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto work = [request, cancelled] { return writeFile(request, cancelled); };
    ToolOutput output = co_await runOnThreadPool(std::move(work));
    co_return output;
}

QCoro::Task<QString> FileWriteTool::execute(QJsonObject input, CancellationToken cancel)
{
    ToolOutput output = co_await run(std::move(input), std::move(cancel));
    co_return std::move(output.text);
}

} // namespace kestrune
