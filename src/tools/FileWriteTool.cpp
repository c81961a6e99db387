#include "tools/FileWriteTool.h"

#include "core/AtomicReplaceFile.h"
#include "core/Graphemes.h"
#include "persistence/FileBackups.h"
#include "tools/FileReadTool.h"
#include "tools/LineSplitter.h"
#include "tools/ThreadPoolTask.h"

#include <QDir>
#include <QFileInfo>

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

QString writeFile(const WriteRequest &request)
{
    const QFileInfo target(request.path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        throw ToolError::executionFailed(QStringLiteral("Could not create the folder ") + folder);

    const QString cannotWrite = QStringLiteral("Could not write ") + request.pathAsSent + QStringLiteral(": ");
    if (target.isDir())
        throw ToolError::executionFailed(cannotWrite + QStringLiteral("it is a directory"));

    bool changed = false;
    std::optional<QString> backup;
    if (target.exists()) {
        changed = changedSinceLastRead(target, request.path);
        backup = FileBackups::create(request.path);
    }

    // Written aside and moved into place: readers see the old file or the new one, never a mix.
    QString error;
    if (!AtomicReplaceFile::writeWhole(request.path, request.content.toUtf8(), &error))
        throw ToolError::executionFailed(cannotWrite + error);

    QString result = QStringLiteral("Written %1 chars (%2 lines) to ")
                         .arg(Graphemes::count(request.content))
                         .arg(LineSplitter::count(request.content))
        + request.pathAsSent;
    if (backup)
        result += QStringLiteral(" [backup:") + *backup + u']';
    if (changed)
        result += QStringLiteral(" \u26A0 File was modified externally since last read.");
    return result;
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

QCoro::Task<QString> FileWriteTool::execute(QJsonObject input, CancellationToken cancel)
{
    WriteRequest request;
    request.pathAsSent = ToolConventions::requireString(input, QStringLiteral("file_path"));
    request.content = ToolConventions::requireString(input, QStringLiteral("content"));
    request.path = ToolConventions::standardizedPath(request.pathAsSent);
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto work = [request] { return writeFile(request); };
    const QString result = co_await runOnThreadPool(std::move(work));
    co_return result;
}

} // namespace kestrune
