#include "tools/FileWriteTool.h"

#include "core/AtomicReplaceFile.h"
#include "core/DiagnosticLogger.h"
#include "core/FileDescriptor.h"
#include "core/FileDigest.h"
#include "core/FileIdentity.h"
#include "core/Graphemes.h"
#include "core/ThreadPoolTask.h"
#include "core/WriteTarget.h"
#include "persistence/FileBackups.h"
#include "persistence/WriteJournal.h"
#include "tools/FileReadTool.h"
#include "tools/InPlaceWrite.h"
#include "tools/LineSplitter.h"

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

const QString kCancelled = QStringLiteral("Not written: the call was cancelled before the file was touched.");
const QString kQuit = QStringLiteral("Not written: Kestrune quit before the file was touched.");
const QString kReplacedMeanwhile
    = QStringLiteral("it was replaced while it was being written, so it was left as it is");

struct WriteRequest {
    QString pathAsSent;
    QString path; // standardized, as file_read keeps its read times
    QString kernelPath; // absolute but not cleaned: ".." is the kernel's to resolve
    QString content;
};

// What the write did besides writing the bytes, for the result.
struct Written {
    bool inPlace = false;
    QStringList notKept;
    QString syncWarning;
    QString modeWarning;
    // What the next start needs if the process ends before the result is given; finished then.
    std::optional<PendingWrite> pending;
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool changedSinceLastRead(const struct stat &st, const QString &path)
{
    const QDateTime modified
        = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    const auto lastRead = FileReadTool::lastReadTime(path);
    return lastRead && modified > *lastRead;
}

// The user marked the file read-only: this process may not write it (an administrator may write
// anything, so for one the mode alone tells).
bool readOnly(const WriteTarget &target)
{
    if (::geteuid() == 0)
        return (target.status().st_mode & 0222) == 0;
    return ::faccessat(AT_FDCWD, FileDescriptor::procPath(target.fileFd()).constData(), W_OK, AT_EACCESS) != 0;
}

// Refuses at once what is no file of the user's to write.
void refuseWhatIsNoUsersFile(const WriteTarget &target, const QString &cannotWrite)
{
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
}

// Backs up the file `target` found, read through the descriptor that found it, so that it is a
// copy of the very file that is then written. Nothing is written without a copy to undo it from.
void backUp(const WriteTarget &target, const WriteRequest &request, FileWriteRecord &record)
{
    const FileDescriptor source = FileDescriptor::reopen(target.fileFd(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    QString why;
    QByteArray digest;
    record.backupPath = FileBackups::copyOf(source.get(), target.path(), &why, &digest);
    if (!record.backupPath) {
        throw ToolError::executionFailed(QStringLiteral("Could not back up ") + request.pathAsSent
            + QStringLiteral(" before writing it, so it was left unchanged: ") + why);
    }
    record.backupDigest = QString::fromLatin1(digest);
    record.backupMode = unsigned(target.status().st_mode & 07777);
}

WriteJournalEntry journalEntry(const WriteTarget &target, const FileWriteRecord &record, bool inPlace)
{
    WriteJournalEntry entry;
    entry.inPlace = inPlace;
    entry.target = target.path();
    entry.device = target.status().st_dev;
    entry.inode = target.status().st_ino;
    entry.backup = *record.backupPath;
    entry.backupDigest = *record.backupDigest;
    entry.writtenDigest = *record.writtenDigest;
    entry.startedAt = QDateTime::currentDateTimeUtc();
    return entry;
}

// Replaces the file by a new one carrying over what the process may; what it could not carry
// over goes into `notKept`. `mustKeep`: give up (nothing written) rather than lose anything.
// Returns false with `error` set when nothing was written.
bool writeReplacing(const WriteTarget &target, const FileWriteRecord &record, const QByteArray &bytes, bool mustKeep,
    Written &written, QString *error, bool *alreadyExists)
{
    AtomicReplaceFile file(target.folderFd(), target.name(), target.path());
    file.setNoReplace(!record.existed);
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    if (record.existed) {
        written.notKept = FileIdentity::carryOver(target.fileFd(), target.status(), file.handle());
        if (mustKeep && !written.notKept.isEmpty()) {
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
        *error = kReplacedMeanwhile;
        return false;
    }
    if (record.existed) {
        // The file is whole either way; what the entry keeps is the way back should the process end
        // before the result, and with it the undo, is given.
        QString why;
        written.pending = PendingWrite::begin(journalEntry(target, record, false), nullptr, &why);
        if (!written.pending)
            DiagnosticLogger::warn(
                QStringLiteral("FileWriteTool"), QStringLiteral("The write's entry could not be stored: ") + why);
    }
    if (!file.commit()) {
        written.pending.reset();
        *alreadyExists = file.alreadyExists();
        *error = file.alreadyExists()
            ? QStringLiteral("a file appeared at its name while it was being written, so it was left as it is")
            : file.errorString();
        return false;
    }
    written.syncWarning = file.syncWarning();
    return true;
}

// Writes `bytes` into the file itself (see InPlaceWrite), after storing what the next start needs
// to put it back should the process end midway. Returns false, the file untouched, when it
// cannot be opened for writing; throws when the write fails.
bool writeInPlace(const WriteTarget &target, const FileWriteRecord &record, const QByteArray &bytes,
    const QString &cannotWrite, Written &written)
{
    const FileDescriptor fd = FileDescriptor::reopen(target.fileFd(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st { };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_dev != target.status().st_dev || st.st_ino != target.status().st_ino
        || !target.unchanged())
        throw ToolError::executionFailed(cannotWrite + kReplacedMeanwhile);
    QString why;
    written.pending = PendingWrite::begin(journalEntry(target, record, true), &bytes, &why);
    if (!written.pending)
        throw ToolError::executionFailed(cannotWrite
            + QStringLiteral("what putting it back after a crash needs could not be stored (") + why
            + QStringLiteral("), so it was left unchanged"));
    const QByteArray backupPath = QFile::encodeName(*record.backupPath);
    const FileDescriptor source(
        ::open(QFile::encodeName(written.pending->entry().source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const FileDescriptor backup(::open(backupPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0 || backup.get() < 0)
        throw ToolError::executionFailed(cannotWrite + errnoText(errno) + QStringLiteral(", so it was left unchanged"));
    const InPlaceWrite::Outcome outcome = InPlaceWrite::copyOver(
        fd.get(), source.get(), bytes.size(), AtomicReplaceFile::modeForNewContent(st.st_mode), backup.get());
    if (!outcome.error.isEmpty()) {
        if (!outcome.putBack)
            written.pending->keep(); // the next start puts it back
        throw ToolError::executionFailed(cannotWrite + outcome.error
            + (outcome.putBack ? QStringLiteral("; its previous content was put back")
                               : QStringLiteral("; it may be partly written, and its previous content is in the "
                                                "backup ")
                        + *record.backupPath));
    }
    written.inPlace = true;
    written.syncWarning = outcome.syncWarning;
    written.modeWarning = outcome.modeWarning;
    return true;
}

// Written aside and moved into place where that keeps everything the file was; otherwise into
// the file itself; where neither can be, replaced all the same, saying what is lost.
Written writeContent(
    const WriteTarget &target, const FileWriteRecord &record, const QByteArray &bytes, const QString &cannotWrite)
{
    Written written;
    QString error;
    bool alreadyExists = false;
    const nlink_t links = record.existed ? target.status().st_nlink : 1;
    if (links <= 1) {
        // Readers see the old file or the new one, never a mix. A file that appears at a free
        // name meanwhile is not replaced.
        if (writeReplacing(target, record, bytes, true, written, &error, &alreadyExists))
            return written;
        if (written.notKept.isEmpty() || alreadyExists)
            throw ToolError::executionFailed(cannotWrite + error);
    }
    // A new file would lose other names (hard links) or what the process may not give it.
    written = Written();
    if (writeInPlace(target, record, bytes, cannotWrite, written))
        return written;
    if (!writeReplacing(target, record, bytes, false, written, &error, &alreadyExists))
        throw ToolError::executionFailed(cannotWrite + error);
    if (links > 1)
        written.notKept.prepend(QStringLiteral("its %1 other hard links, which keep the old content").arg(links - 1));
    return written;
}

QString resultText(const WriteRequest &request, const FileWriteRecord &record, const WriteTarget &target,
    const Written &written, bool changed, bool wasReadOnly)
{
    QString result = QStringLiteral("Written %1 chars (%2 lines) to ")
                         .arg(Graphemes::count(request.content))
                         .arg(LineSplitter::count(request.content))
        + request.pathAsSent;
    if (record.backupPath)
        result += QStringLiteral(" [backup:") + *record.backupPath + u']';
    if (changed)
        result += QStringLiteral(" \u26A0 File was modified externally since last read.");
    if (wasReadOnly) {
        result += written.inPlace
            ? QStringLiteral(" \u26A0 It was read-only; it was written all the same, as an administrator may.")
            : QStringLiteral(" \u26A0 It was read-only; it was replaced as its folder allows.");
    }
    if (!written.notKept.isEmpty())
        result += QStringLiteral(" \u26A0 Could not keep ") + written.notKept.join(QStringLiteral(", ")) + u'.';
    const mode_t before = record.existed ? target.status().st_mode & 07777 : 0;
    if (before != AtomicReplaceFile::modeForNewContent(before)) {
        result += written.modeWarning.isEmpty()
            ? QStringLiteral(" The set-ID bits were cleared, as on any change to the file.")
            : QStringLiteral(" \u26A0 Its set-ID bits could not be cleared (") + written.modeWarning
                + QStringLiteral(").");
    }
    if (!written.syncWarning.isEmpty())
        result += QStringLiteral(" \u26A0 The file is written, but it could not be synced to disk (")
            + written.syncWarning + QStringLiteral("), so it may not survive a crash.");
    return result;
}

ToolOutput writeFile(const WriteRequest &request, const std::shared_ptr<std::atomic<bool>> &cancelled)
{
    // Checked again here, where the work starts: a Stop that came while the call waited for a
    // thread must leave the file untouched.
    if (cancelled->load())
        throw ToolError::executionFailed(kCancelled);

    const QString folder = request.kernelPath.left(qMax<qsizetype>(request.kernelPath.lastIndexOf(u'/'), 1));
    if (!WriteTarget::makeFolders(folder))
        throw ToolError::executionFailed(QStringLiteral("Could not create the folder ") + folder);

    const QString cannotWrite = QStringLiteral("Could not write ") + request.pathAsSent + QStringLiteral(": ");
    // The file the kernel reaches by the name: what is written, backed up and recorded.
    const WriteTarget target = WriteTarget::resolve(request.kernelPath);
    refuseWhatIsNoUsersFile(target, cannotWrite);

    // Counted from here for the quit, which waits (a while) for the write to be recorded.
    const WriteJournal::Underway underway;
    const QByteArray bytes = request.content.toUtf8();
    FileWriteRecord record;
    record.writtenPath = target.path();
    record.existed = target.exists();
    record.writtenDigest = FileDigest::of(bytes);
    const bool changed = record.existed && changedSinceLastRead(target.status(), request.path);
    const bool wasReadOnly = record.existed && readOnly(target);
    if (record.existed)
        backUp(target, request, record);
    // Kestrune quit meanwhile and no longer waits for the result: a write begun now would go
    // untold, so the file is left as it is.
    if (WriteJournal::quitting()) {
        if (record.backupPath)
            QFile::remove(*record.backupPath);
        throw ToolError::executionFailed(kQuit);
    }

    Written written = writeContent(target, record, bytes, cannotWrite);
    QString result = resultText(request, record, target, written, changed, wasReadOnly);
    // The entry stays until the result, which carries the undo from then on, is recorded: a
    // quit before that leaves it for the next start to tell.
    if (written.pending)
        record.hold = WriteJournal::holdUntilRecorded(std::move(*written.pending));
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
        throw ToolError::executionFailed(kCancelled);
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
