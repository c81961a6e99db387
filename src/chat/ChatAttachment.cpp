#include "chat/ChatAttachment.h"

#include "core/Graphemes.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QHash<QString, QString> &imageTypes()
{
    static const QHash<QString, QString> types {
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
    };
    return types;
}

// At most `limit` + 1 bytes of a regular file, so a caller sees when it outgrew the limit.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 limit)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, qsizetype(got));
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::optional<QString> ChatAttachment::mediaTypeOf(const QString &extension)
{
    const auto found = imageTypes().constFind(extension);
    if (found == imageTypes().constEnd())
        return std::nullopt;
    return *found;
}

ChatAttachment ChatAttachment::pasted(QString text)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const qsizetype lines = text.count(u'\n') + (text.endsWith(u'\n') ? 0 : 1);
    ChatAttachment attachment;
    attachment.fileName = lines > 1
        ? QStringLiteral("Pasted text, %1 lines").arg(english.toString(lines))
        : QStringLiteral("Pasted text, %1 characters").arg(english.toString(Graphemes::count(text)));
    attachment.fileSize = text.size();
    attachment.pastedText = std::move(text);
    return attachment;
}

std::optional<ChatAttachment> ChatAttachment::make(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    ChatAttachment attachment;
    attachment.url = url;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    attachment.fileName = info.fileName();
    const QString extension = info.suffix().toLower();
    attachment.mediaType = mediaTypeOf(extension);
    attachment.isImage = attachment.mediaType.has_value();
    // stat() never opens the file, so a FIFO cannot block here; a missing file reads as size 0.
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        attachment.fileSize = qint64(status.st_size);
    if (attachment.isImage && attachment.fileSize > maxImageBytes)
        return std::nullopt;
    return attachment;
}

std::optional<ChatAttachment::ImageData> ChatAttachment::readImage() const
{
    if (!mediaType)
        return std::nullopt;
    auto bytes = readRegularFile(url.toLocalFile(), maxImageBytes);
    if (!bytes || bytes->size() > maxImageBytes)
        return std::nullopt;
    static const QStringList sniffed {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
        QStringLiteral("image/gif"), QStringLiteral("image/webp")};
    const QString detected = QMimeDatabase().mimeTypeForData(*bytes).name();
    if (sniffed.contains(detected))
        return ImageData {std::move(*bytes), detected};
    // Bytes that plainly are something else (a text, a PDF) are not sent as an image; bytes
    // nobody recognises (HEIC, say) keep the extension's type.
    if (detected != QStringLiteral("application/octet-stream") && !detected.startsWith(QStringLiteral("image/")))
        return std::nullopt;
    return ImageData {std::move(*bytes), *mediaType};
}

} // namespace kestrune
