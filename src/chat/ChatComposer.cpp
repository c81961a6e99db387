/*
 * Holds the message being written, its text and its attachments, and turns them into the blocks to
 * send, the text to show and the text for a title. compose() changes nothing here; clearSent()
 * then empties the draft and hands pasted images over to the session. Until that call the pasted
 * image files belong to the draft, and dropping an attachment or destroying the composer discards
 * them.
 */
#include "chat/ChatComposer.h"

#include "chat/UnsentImages.h"
#include "persistence/PastedImages.h"

#include <algorithm>

namespace kestrune {

ChatComposer::ChatComposer(QObject *parent)
    : QObject(parent)
{
}

ChatComposer::~ChatComposer()
{
    // Goes straight to the helper, since discardPastedImages() would also emit a signal from an
    // object being destroyed.
    removePastedImages();
}

void ChatComposer::setInputText(const QString &text)
{
    if (m_inputText == text)
        return;
    m_inputText = text;
    Q_EMIT inputTextChanged();
}

bool ChatComposer::hasContent() const
{
    return !m_inputText.trimmed().isEmpty() || !m_attachments.isEmpty();
}

void ChatComposer::addAttachments(const QList<QUrl> &urls)
{
    bool added = false;
    for (const QUrl &url : urls) {
        // Checked against the growing list, so a URL given twice in one call is also attached
        // once.
        const bool known = std::any_of(m_attachments.cbegin(), m_attachments.cend(),
            [&](const ChatAttachment &attachment) { return attachment.url == url; });
        if (known)
            continue;
        if (auto attachment = ChatAttachment::make(url)) {
            m_attachments.append(std::move(*attachment));
            added = true;
        }
    }
    if (added)
        Q_EMIT attachmentsChanged();
}

void ChatComposer::attachPastedText(QString text)
{
    if (text.isEmpty())
        return;
    m_attachments.append(ChatAttachment::pasted(std::move(text)));
    Q_EMIT attachmentsChanged();
}

bool ChatComposer::attachPastedImage(const QString &path)
{
    std::optional<ChatAttachment> attachment = ChatAttachment::make(QUrl::fromLocalFile(path));
    if (!attachment)
        return false;
    attachment->pastedImage = true;
    // Reached only once make() has accepted the file: a refused image is neither held nor listed.
    PastedImages::hold(path);
    m_attachments.append(std::move(*attachment));
    Q_EMIT attachmentsChanged();
    return true;
}

void ChatComposer::removeAttachment(const QUuid &id)
{
    if (m_attachments.removeIf([&](const ChatAttachment &attachment) {
            if (attachment.id != id)
                return false;
            // The file is discarded while the entry still exists, as its path is known only from
            // there.
            if (attachment.pastedImage)
                PastedImages::discard(attachment.url.toLocalFile());
            return true;
        })
        > 0)
        Q_EMIT attachmentsChanged();
}

void ChatComposer::discardPastedImages()
{
    if (removePastedImages())
        Q_EMIT attachmentsChanged();
}

bool ChatComposer::removePastedImages()
{
    return m_attachments.removeIf([](const ChatAttachment &attachment) {
        if (attachment.pastedImage)
            PastedImages::discard(attachment.url.toLocalFile());
        return attachment.pastedImage;
    }) > 0;
}

ChatComposer::Composed ChatComposer::compose(const QString &providerId) const
{
    const QString typed = m_inputText.trimmed();
    Composed composed;

    // Pasted texts follow the typed one, each as its own paragraph.
    QStringList paragraphs;
    // Typed "Hi" and a pasted "A" become "Hi", an empty line, then "A".
    if (!typed.isEmpty())
        paragraphs.append(typed);
    QList<ChatAttachment> files;
    QList<ChatAttachment> images;
    for (const ChatAttachment &attachment : m_attachments) {
        if (attachment.pastedText)
            paragraphs.append(*attachment.pastedText);
        else
            (attachment.isImage ? images : files).append(attachment);
    }
    composed.text = paragraphs.join(QStringLiteral("\n\n"));
    const QString &text = composed.text;

    QList<ContentBlock> &blocks = composed.blocks;
    // Files go by path inside the one text block: "Hi" with /tmp/a.txt gives "Hi", an empty line,
    // "[Attached files:" and, on the next line, "/tmp/a.txt]".
    if (files.isEmpty()) {
        if (!text.isEmpty())
            blocks.append(TextBlock {text});
    } else {
        QStringList paths;
        for (const ChatAttachment &file : std::as_const(files))
            paths.append(file.url.toLocalFile());
        const QString joined = paths.join(u'\n');
        blocks.append(TextBlock {text.isEmpty() ? QStringLiteral("The user attached these files:\n") + joined
                    + QStringLiteral("\n\nPlease read and process them.")
                                                : text + QStringLiteral("\n\n[Attached files:\n") + joined + u']'});
    }
    // Taken before the images are added, because their blocks would make the list non-empty too. A
    // file list counts as text here, so the stock sentence below is for images alone.
    const bool hadText = !blocks.isEmpty();
    for (const ChatAttachment &image : std::as_const(images)) {
        // The image is read from disk only here; one that readImage() refuses adds no block.
        if (auto data = image.readImage())
            blocks.append(ImageBlock {data->mediaType, QString::fromLatin1(data->bytes.toBase64()), image.fileName});
    }
    if (!images.isEmpty() && !hadText)
        blocks.prepend(TextBlock {QStringLiteral("The user attached these images. Please analyze them.")});

    // Pasted texts stay out of the displayed text and appear by name: "Hi" with a.txt shows as
    // "Hi" above "[a.txt]". The title text starts from the full text, pastes included.
    composed.displayText = typed;
    composed.titleText = composed.text;
    if (!m_attachments.isEmpty()) {
        // Images the provider's format leaves out are named apart: the row must not read as
        // if the model saw them.
        QStringList names;
        for (const ChatAttachment &attachment : m_attachments) {
            if (!UnsentImages::isUnsent(providerId, attachment))
                names.append(attachment.fileName);
        }
        QStringList lines;
        if (!typed.isEmpty())
            lines.append(typed);
        if (!names.isEmpty())
            lines.append(u'[' + names.join(QStringLiteral(", ")) + u']');
        if (const QString unsent = UnsentImages::rowLine(providerId, m_attachments); !unsent.isEmpty())
            lines.append(unsent);
        composed.displayText = lines.join(u'\n');
        // Only files or images without any text get here; the title then lists every attachment,
        // those left out for the provider too.
        if (composed.titleText.isEmpty()) {
            QStringList all;
            for (const ChatAttachment &attachment : m_attachments)
                all.append(attachment.fileName);
            composed.titleText = u'[' + all.join(QStringLiteral(", ")) + u']';
        }
    }
    return composed;
}

void ChatComposer::clearSent(const QUuid &sessionId)
{
    setInputText(QString());
    if (m_attachments.isEmpty())
        return;
    // Must come before the list is cleared: the paths are lost with it, and the emptied list keeps
    // later discards away from files the session now has.
    for (const ChatAttachment &attachment : std::as_const(m_attachments)) {
        if (attachment.pastedImage)
            PastedImages::keepWithSession(attachment.url.toLocalFile(), sessionId);
    }
    m_attachments.clear();
    Q_EMIT attachmentsChanged();
}

} // namespace kestrune
