#include "chat/ChatAttachment.h"

#include "core/Graphemes.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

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

// At most `limit` + 1 bytes of a regular file, so a caller sees when it outgrew the limit. A
// link is followed only to a regular file: a device is never even opened, and the opened file
// must be the one that was checked.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 limit)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat checked { };
    if (::stat(native.constData(), &checked) != 0 || !S_ISREG(checked.st_mode))
        return std::nullopt;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != checked.st_dev
        || info.st_ino != checked.st_ino || info.st_size > limit) {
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

bool hasHeicHeader(const QByteArray &bytes)
{
    // An ISO media file whose major brand is one of HEIF's still-image brands.
    static const QList<QByteArray> brands {
        "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"};
    return bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp" && brands.contains(bytes.mid(8, 4));
}

// The image format the bytes' signature names; nothing for any other bytes.
std::optional<QString> imageTypeOfBytes(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArray::fromHex("89504e470d0a1a0a")))
        return QStringLiteral("image/png");
    if (bytes.startsWith(QByteArray::fromHex("ffd8ff")))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (hasHeicHeader(bytes))
        return QStringLiteral("image/heic");
    return std::nullopt;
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
    // Only bytes that carry an image format's signature are sent, typed by that signature:
    // a name ending in .png says nothing about what the file holds.
    const std::optional<QString> detected = imageTypeOfBytes(*bytes);
    if (!detected)
        return std::nullopt;
    return ImageData {std::move(*bytes), *detected};
}

} // namespace kestrune
