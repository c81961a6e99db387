/*
 * Hands text from QML to the clipboard, either as given or after parsing Markdown in a document
 * local to the call, so no state passes between calls.
 */
#include "app/TextCopier.h"

#include "app/Clipboard.h"
#include "core/Delay.h"
#include "text/MarkdownDocument.h"
#include "text/MarkdownHtml.h"

#include <QQmlEngine>

namespace kestrune {

TextCopier *TextCopier::create(QQmlEngine *, QJSEngine *)
{
    // The QML engine deletes the copier; no pointer to it is kept here.
    auto *copier = new TextCopier;
    QQmlEngine::setObjectOwnership(copier, QQmlEngine::JavaScriptOwnership);
    return copier;
}

void TextCopier::copyPlainText(const QString &text) const
{
    Clipboard::copyPlainText(text);
}

QString TextCopier::plainText(const QString &markdown) const
{
    MarkdownDocument document;
    document.setText(markdown);
    return document.plainText();
}

void TextCopier::copyMessage(const QString &markdown) const
{
    MarkdownDocument document;
    document.setText(markdown);
    // Both clipboard forms come from one parse, so they describe the same blocks.
    const QList<MarkdownBlock> blocks = document.blocks();
    Clipboard::copyText(document.plainText(), MarkdownHtml::document(blocks));
}

void TextCopier::copyText(const QString &plain, const QString &html) const
{
    Clipboard::copyText(plain, html);
}

void TextCopier::setPrimaryText(const QString &text) const
{
    // An empty text makes no call, so clearing a selection doesn't overwrite the primary text.
    if (!text.isEmpty())
        Clipboard::setPrimaryText(text);
}

int TextCopier::copyConfirmation() const
{
    return int(Delay::scaled(std::chrono::milliseconds(copyConfirmationMs)).count());
}

} // namespace kestrune
