#include "tools/FileWriteTool.h"

#include "core/AtomicReplaceFile.h"
#include "core/FileDescriptor.h"
#include "core/Graphemes.h"
#include "core/ThreadPoolTask.h"
#include "core/WriteTarget.h"
#include "persistence/FileBackups.h"
#include "tools/FileReadTool.h"
#include "tools/LineSplitter.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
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

ToolOutput writeFile(const WriteRequest &request)
{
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
    }

    // Written aside and moved into place in the folder found: readers see the old file or the
    // new one, never a mix. A file that appears at a free name meanwhile is not replaced.
    AtomicReplaceFile file(target.folderFd(), target.name(), target.path());
    file.setNoReplace(!record.existed);
    const QByteArray bytes = request.content.toUtf8();
    if (!file.open() || !file.write(bytes))
        throw ToolError::executionFailed(cannotWrite + file.errorString());
    if (!target.unchanged()) {
        file.cancel();
        throw ToolError::executionFailed(
            cannotWrite + QStringLiteral("it was replaced while it was being written, so it was left as it is"));
    }
    if (!file.commit()) {
        throw ToolError::executionFailed(cannotWrite
            + (file.alreadyExists()
                    ? QStringLiteral("a file appeared at its name while it was being written, so it was left as it is")
                    : file.errorString()));
    }

    QString result = QStringLiteral("Written %1 chars (%2 lines) to ")
                         .arg(Graphemes::count(request.content))
                         .arg(LineSplitter::count(request.content))
        + request.pathAsSent;
    if (record.backupPath)
        result += QStringLiteral(" [backup:") + *record.backupPath + u']';
    if (changed)
        result += QStringLiteral(" \u26A0 File was modified externally since last read.");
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
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto work = [request] { return writeFile(request); };
    ToolOutput output = co_await runOnThreadPool(std::move(work));
    co_return output;
}

QCoro::Task<QString> FileWriteTool::execute(QJsonObject input, CancellationToken cancel)
{
    ToolOutput output = co_await run(std::move(input), std::move(cancel));
    co_return std::move(output.text);
}

} // namespace kestrune
