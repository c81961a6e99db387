/*
 * Reads and writes whole text files as UTF-8. Failure shows in the return value, with the reason
 * in errorText when the caller passed one; success leaves errorText untouched.
 */
#include "automation/TextFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace kestrune::TextFile {

std::optional<QString> readUtf8(const QString &path, QString *errorText)
{
    auto fail = [errorText](const QString &why) -> std::optional<QString> {
        if (errorText)
            *errorText = why;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() hands back whatever it got before an error, so without this check part of a file
    // would pass as the whole.
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    // Stateless: a sequence cut off at the end of the file is an error, not input still to come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("the file is not valid UTF-8 text"));
    return text;
}

bool writeUtf8(const QString &path, const QString &text, QString *errorText)
{
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    // The bytes go to a temporary file that commit() puts in place of the target, so a failed
    // write leaves the old content.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (errorText)
        *errorText = file.errorString();
    file.cancelWriting();
    return false;
}

} // namespace kestrune::TextFile
