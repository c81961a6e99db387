#include "app/TextCopier.h"

#include "app/Clipboard.h"
#include "core/Delay.h"
#include "text/MarkdownDocument.h"

#include <QQmlEngine>

namespace kestrune {

TextCopier *TextCopier::create(QQmlEngine *, QJSEngine *)
{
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

int TextCopier::copyConfirmation() const
{
    return int(Delay::scaled(std::chrono::milliseconds(copyConfirmationMs)).count());
}

} // namespace kestrune
