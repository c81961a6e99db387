#include "core/TextFile.h"

#include "core/AtomicReplaceFile.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::TextFile {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<QString> readUtf8(const QString &path, QString *errorText)
{
    Read read = readBounded(path, maxBytes);
    if (!read.text && errorText)
        *errorText = read.why;
    return std::move(read.text);
}

Read readBounded(const QString &path, qint64 maxBytes)
{
    Read read;
    auto fail = [&read](const QString &why, Read::Refused refused = Read::Refused::No) {
        read.why = why;
        read.refused = refused;
        return read;
    };
    // Non-blocking open: a FIFO or device left in a folder cannot hang the prompt; only regular
    // files are read. Plain system calls: this runs for every skill at every prompt.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        read.missing = errno == ENOENT;
        return fail(errnoText(errno));
    }
    struct stat info { };
    QByteArray bytes;
    QString why;
    Read::Refused refused = Read::Refused::No;
    if (::fstat(fd, &info) != 0) {
        why = errnoText(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = QStringLiteral("not a regular file");
        refused = Read::Refused::NotARegularFile;
    } else if (info.st_size > maxBytes) {
        why = QStringLiteral("the file is too large");
        refused = Read::Refused::TooLarge;
    } else {
        bytes.resize(qsizetype(info.st_size) + 1);
        qsizetype filled = 0;
        for (;;) {
            if (filled == bytes.size())
                bytes.resize(qMin<qsizetype>(bytes.size() * 2, maxBytes + 1));
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                why = errnoText(errno);
                break;
            }
            if (got == 0)
                break;
            filled += got;
            if (filled > maxBytes) {
                // It grew while being read.
                why = QStringLiteral("the file is too large");
                refused = Read::Refused::TooLarge;
                break;
            }
        }
        bytes.truncate(filled);
    }
    ::close(fd);
    if (!why.isEmpty())
        return fail(why, refused);
    // Stateless: a sequence cut off at the end of the file is an error, not input still to come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("the file is not valid UTF-8 text"));
    read.text = std::move(text);
    return read;
}

bool writeUtf8(const QString &path, const QString &text, QString *errorText)
{
    return AtomicReplaceFile::writeWhole(path, text.toUtf8(), errorText);
}

} // namespace kestrune::TextFile
