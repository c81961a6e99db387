#include "tools/FileWriteTool.h"

#include "core/AtomicReplaceFile.h"
#include "core/Graphemes.h"
#include "core/ThreadPoolTask.h"
#include "persistence/FileBackups.h"
#include "tools/FileReadTool.h"
#include "tools/LineSplitter.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace kestrune {

namespace {

struct WriteRequest {
    QString pathAsSent;
    QString path;
    QString content;
};

bool changedSinceLastRead(const QFileInfo &info, const QString &path)
{
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return false;
    const auto lastRead = FileReadTool::lastReadTime(path);
    return lastRead && modified > *lastRead;
}

// The file a write to `path` replaces: a link at the name is followed, as an editor saving
// through it would, and the folder is named by its real path, so that the record of the write
// names the file that changed.
QString fileWritten(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    if (info.isSymLink())
        info.setFile(path); // a loop: the link itself is replaced
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? QDir::cleanPath(info.absolutePath()) : folder) + u'/' + info.fileName();
}

ToolOutput writeFile(const WriteRequest &request)
{
    const QFileInfo requested(request.path);
    const QString folder = requested.absolutePath();
    if (!QDir().mkpath(folder))
        throw ToolError::executionFailed(QStringLiteral("Could not create the folder ") + folder);

    const QString cannotWrite = QStringLiteral("Could not write ") + request.pathAsSent + QStringLiteral(": ");
    if (requested.isDir())
        throw ToolError::executionFailed(cannotWrite + QStringLiteral("it is a directory"));

    FileWriteRecord record;
    record.writtenPath = fileWritten(request.path);
    // Looked at, never opened: opening a FIFO waits for a writer and a device reads without end.
    struct stat st { };
    if (::stat(QFile::encodeName(record.writtenPath).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw ToolError::executionFailed(cannotWrite + QStringLiteral("it is ") + FileBackups::kindOfFile(st.st_mode));
        record.existed = true;
    }

    bool changed = false;
    if (record.existed) {
        changed = changedSinceLastRead(requested, request.path);
        // Nothing is replaced without a copy to undo it from.
        QString why;
        record.backupPath = FileBackups::create(record.writtenPath, &why);
        if (!record.backupPath) {
            throw ToolError::executionFailed(QStringLiteral("Could not back up ") + request.pathAsSent
                + QStringLiteral(" before writing it, so it was left unchanged: ") + why);
        }
    }

    // Written aside and moved into place: readers see the old file or the new one, never a mix.
    QString error;
    if (!AtomicReplaceFile::writeWhole(record.writtenPath, request.content.toUtf8(), &error))
        throw ToolError::executionFailed(cannotWrite + error);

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
