/*
 * Reads a range of lines from a UTF-8 text file on a thread pool. execute() turns the JSON input
 * into a ReadRequest and hands it to readWindow(), which decodes the file in chunks, splits it
 * into lines and keeps those inside the window. The file is read to its end even when the window
 * closes early, because the total line count is reported and invalid bytes anywhere make the read
 * fail. Some failures come back as "Error: ..." text, others are thrown as ToolError. Completed
 * reads store their time in a process-wide table guarded by a mutex.
 */
#include "tools/FileReadTool.h"

#include "core/ThreadPoolTask.h"
#include "tools/LineSplitter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>
#include <atomic>
#include <limits>
#include <memory>
#include <unistd.h>

namespace kestrune {

namespace {

// The mutex guards the hash, since reads finish on pool threads; take it before touching times.
struct LastReadTimes {
    QMutex mutex;
    QHash<QString, QDateTime> times;
};

LastReadTimes &lastReadTimes()
{
    static LastReadTimes instance;
    return instance;
}

// Keeps the path twice: messages repeat it as sent, while file access and the last-read table use
// the standardized form.
struct ReadRequest {
    QString pathAsSent;
    QString path;
    qint64 offset = FileReadTool::defaultOffset;
    qint64 limit = FileReadTool::defaultLimit;
    bool lineNumbers = false;
};

// True when the bytes end inside a multi-byte UTF-8 sequence, which a chunked decoder would
// otherwise silently keep waiting for.
bool endsInsideSequence(QByteArrayView bytes)
{
    // Three bytes back is enough: a cut-off sequence has at most three of its four bytes, and
    // three continuation bytes in a row can only end a complete one in valid text.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = uchar(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        // The lead byte tells the full length, and back is how many bytes are present. An ending
        // of E2 82 gives 3 > 2, so it is cut off; E2 82 AC gives 3 > 3, so it is complete.
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back;
    }
    return false;
}

QString formatLine(qint64 number, QStringView line, bool withNumber)
{
    if (!withNumber)
        return line.toString();
    QString text = QString::number(number).rightJustified(4, u' ') + QStringLiteral("| ");
    text.append(line);
    return text;
}

QString readWindow(const ReadRequest &request, const std::atomic_bool &cancelled)
{
    const QFileInfo info(request.path);
    if (!info.exists())
        return QStringLiteral("Error: File not found at ") + request.pathAsSent;
    if (::access(QFile::encodeName(request.path).constData(), R_OK) != 0)
        return QStringLiteral("Error: File is not readable at ") + request.pathAsSent;
    const QString cannotRead = QStringLiteral("Could not read ") + request.pathAsSent + QStringLiteral(": ");
    if (info.isDir())
        throw ToolError::executionFailed(cannotRead + QStringLiteral("it is a directory"));
    // A pipe or a device could block or never end.
    if (!info.isFile())
        throw ToolError::executionFailed(cannotRead + QStringLiteral("it is not a regular file"));

    // Taken before the file is opened, so a change made during the read is later than the recorded
    // time and still shows as a change.
    const QDateTime readAt = QDateTime::currentDateTimeUtc();
    QFile file(request.path);
    if (!file.open(QIODevice::ReadOnly))
        throw ToolError::executionFailed(cannotRead + file.errorString());

    const qint64 start = request.offset <= 0 ? 0 : request.offset - 1;
    const qint64 limit = qMax<qint64>(request.limit, 0);
    // Capped at the largest value, since overflowing a signed sum is undefined behaviour.
    const qint64 windowEnd
        = limit > std::numeric_limits<qint64>::max() - start ? std::numeric_limits<qint64>::max() : start + limit;
    QStringList window;
    qint64 index = 0;
    LineSplitter splitter([&](QStringView line) {
        if (index >= start && index < windowEnd)
            window.append(formatLine(index + 1, line, request.lineNumbers));
        ++index;
    });

    // One decoder serves all chunks, because it carries a character split between two chunks over
    // to the next.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QByteArray chunk;
    QByteArray tail; // the last bytes read, to find a sequence cut off by the end of the file
    while (true) {
        // Checked once per chunk, so a cancelled read stops within about a mebibyte.
        if (cancelled)
            throw ToolError::executionFailed(QStringLiteral("Cancelled"));
        chunk = file.read(1 << 20);
        // Empty means either the end or a read error; file.error() tells them apart after the
        // loop.
        if (chunk.isEmpty())
            break;
        // Converting to QString is what runs the decoder, so hasError() has to be asked
        // afterwards.
        const QString text = decoder(chunk);
        splitter.feed(text);
        if (decoder.hasError())
            throw ToolError::executionFailed(cannotRead + QStringLiteral("the file is not UTF-8 text"));
        // A chunk under four bytes is joined to the previous tail, so a sequence spread over two
        // reads is still seen whole.
        tail = chunk.size() >= 4 ? chunk.right(4) : (tail + chunk).right(4);
    }
    if (file.error() != QFileDevice::NoError)
        throw ToolError::executionFailed(cannotRead + file.errorString());
    if (endsInsideSequence(tail))
        throw ToolError::executionFailed(cannotRead + QStringLiteral("the file is not UTF-8 text"));
    splitter.finish();

    // Recorded only after the whole file was read and decoded; a throw above leaves any earlier
    // time in place.
    FileReadTool::recordRead(request.path, readAt);

    const qint64 lineCount = splitter.lineCount();
    if (start >= lineCount)
        return QStringLiteral("Error: Offset %1 is beyond the end of the file (%2 lines)")
            .arg(request.offset)
            .arg(lineCount);
    QString result = ToolConventions::markUntrusted(window.join(u'\n'));
    // Added after marking, so the note stays outside the marked file text. With 2500 lines and the
    // defaults it reports 500 more.
    if (windowEnd < lineCount)
        result += QStringLiteral("\n... (%1 more lines)").arg(lineCount - windowEnd);
    return result;
}

} // namespace

void FileReadTool::recordRead(const QString &standardizedPath, const QDateTime &time)
{
    auto &store = lastReadTimes();
    QMutexLocker lock(&store.mutex);
    store.times.insert(standardizedPath, time);
}

// Gives nullopt when this process has recorded no read under exactly this path string. The value
// is copied out while the lock is held.
std::optional<QDateTime> FileReadTool::lastReadTime(const QString &standardizedPath)
{
    auto &store = lastReadTimes();
    QMutexLocker lock(&store.mutex);
    const auto found = store.times.constFind(standardizedPath);
    if (found == store.times.constEnd())
        return std::nullopt;
    return *found;
}

// The names must match those execute() looks up, and the defaults quoted in the texts must follow
// defaultOffset and defaultLimit.
QList<ToolConventions::ToolProperty> FileReadTool::inputProperties() const
{
    return {
        {QStringLiteral("file_path"), QStringLiteral("string"), QStringLiteral("Absolute path to the file to read")},
        {QStringLiteral("offset"), QStringLiteral("integer"),
            QStringLiteral("Line number to start reading from (1-based). Defaults to 1.")},
        {QStringLiteral("limit"), QStringLiteral("integer"),
            QStringLiteral("Maximum number of lines to read. Defaults to 2000.")},
        {QStringLiteral("line_numbers"), QStringLiteral("boolean"),
            QStringLiteral("Show line numbers. Default false.")},
    };
}

QStringList FileReadTool::requiredProperties() const
{
    return {QStringLiteral("file_path")};
}

// Input and token are taken by value, so they live in the coroutine frame while it is suspended.
QCoro::Task<QString> FileReadTool::execute(QJsonObject input, CancellationToken cancel)
{
    ReadRequest request;
    request.pathAsSent = ToolConventions::requireString(input, QStringLiteral("file_path"));
    request.path = ToolConventions::standardizedPath(request.pathAsSent);
    request.offset = ToolConventions::readInteger(input, QStringLiteral("offset")).value_or(defaultOffset);
    request.limit = ToolConventions::readInteger(input, QStringLiteral("limit")).value_or(defaultLimit);
    request.lineNumbers = ToolConventions::readBoolean(input, QStringLiteral("line_numbers")).value_or(false);

    // Shared ownership keeps the flag alive for both the cancel callback and the pool thread,
    // whichever finishes last.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    CancellationRegistration registration(cancel, [cancelled] { *cancelled = true; });
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto work = [request, cancelled] { return readWindow(request, *cancelled); };
    const QString result = co_await runOnThreadPool(std::move(work));
    co_return result;
}

} // namespace kestrune
