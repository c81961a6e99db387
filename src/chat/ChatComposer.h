#pragma once

#include "chat/ChatAttachment.h"
#include "core/Message.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The message being composed in one chat window: the typed text and what goes with it (files,
// images, long pastes). It makes the message a send stores, and owns the files of pasted
// images until they are sent or dropped. Main thread.
class ChatComposer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its composer")
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(int attachmentCount READ attachmentCount NOTIFY attachmentsChanged)

public:
    // A paste that would make the message field longer than this goes with the message as a
    // pasted text of its own instead: laying out a megabyte in the field froze the window.
    static constexpr qsizetype fieldTextLimit = 10000;

    // What a send makes of the composed message.
    struct Composed {
        // The typed text (trimmed), then each pasted text as a paragraph of its own.
        QString text;
        // What the model reads: the text, the paths of attached files, the images' bytes.
        QList<ContentBlock> blocks;
        // The user's row: the typed text, the names of what was attached, and a line for the
        // images the provider's format leaves out.
        QString displayText;
        // What the automatic title reads: the text, or with none, the names of what was
        // attached; never the row's note about images left out.
        QString titleText;
    };

    explicit ChatComposer(QObject *parent = nullptr);
    ~ChatComposer() override;

    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    const QList<ChatAttachment> &attachments() const { return m_attachments; }
    int attachmentCount() const { return int(m_attachments.size()); }
    // Whether there is anything to send (a blank text alone is nothing).
    bool hasContent() const;

    // Adds local files not attached yet; other URLs and oversized images are skipped.
    void addAttachments(const QList<QUrl> &urls);
    // Keeps a long paste beside the message field; it is sent after the typed text.
    void attachPastedText(QString text);
    // The file of an image pasted from the clipboard, saved under PastedImages::directory(); it
    // is removed when its chip is removed or the window closes unsent. False when refused.
    [[nodiscard]] bool attachPastedImage(const QString &path);
    Q_INVOKABLE void removeAttachment(const QUuid &id);
    // Removes the unsent pasted images with their files (nobody can send them now).
    void discardPastedImages();

    // The message as it would go to `providerId` now.
    Composed compose(const QString &providerId) const;
    // The message was stored in `sessionId`: the field empties, and pasted images stay as
    // files of that conversation.
    void clearSent(const QUuid &sessionId);

Q_SIGNALS:
    void inputTextChanged();
    void attachmentsChanged();

private:
    // Whether there were any.
    bool removePastedImages();

    QString m_inputText;
    QList<ChatAttachment> m_attachments;
};

} // namespace kestrune
