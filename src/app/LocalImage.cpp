#include "app/LocalImage.h"

#include <QFile>
#include <QUrl>
#include <sys/stat.h>

namespace kestrune::LocalImage {

std::optional<QString> pathFor(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1StringView(".heic")) || lower.endsWith(QLatin1StringView(".heif")))
        return std::nullopt;
    // stat follows a link to what it names: reading a FIFO or a device would block or never end.
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size > maximumBytes)
        return std::nullopt;
    return path;
}

} // namespace kestrune::LocalImage
