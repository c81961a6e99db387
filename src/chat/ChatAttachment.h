#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace kestrune {

// A file or image attached to the message being composed. Images are read only when the
// message is sent; other files are listed by path.
struct ChatAttachment {
    QUuid id = QUuid::createUuid();
    QUrl url;
    QString fileName;
    bool isImage = false;
    std::optional<QString> mediaType;
    qint64 fileSize = 0;
    // A paste too long for the message field: its text goes with the message's own.
    std::optional<QString> pastedText;
    // An image pasted from the clipboard: its file is ours (PastedImages), removed when unsent.
    bool pastedImage = false;

    static constexpr qint64 maxImageBytes = 20 * 1024 * 1024;

    // Nothing for a URL that is not a local file and for an image over the size limit. The
    // file need not exist (its size then reads 0).
    static std::optional<ChatAttachment> make(const QUrl &url);
    // A pasted text, named by its size: "Pasted text, 20,000 lines" or "…, 1,048,576 characters".
    static ChatAttachment pasted(QString text);
    // The media type of a lower-case image extension; nothing for any other.
    static std::optional<QString> mediaTypeOf(const QString &extension);

    // An image's bytes and media type as sent. The file is read at most to the size limit,
    // and only when it (or what a link names) is a regular file, so a FIFO or device cannot
    // hang the window. Only bytes with the signature of a PNG, JPEG, GIF, WebP or HEIC image
    // are sent, typed by that signature; anything else is refused.
    struct ImageData {
        QByteArray bytes;
        QString mediaType;
    };
    std::optional<ImageData> readImage() const;
};

} // namespace kestrune
