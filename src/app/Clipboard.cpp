/*
 * Puts text on the system clipboard or the primary selection; without a clipboard object each call
 * returns having done nothing.
 */
#include "app/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kestrune::Clipboard {

void copyPlainText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    auto *data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the mime data, so it must not be deleted here.
    clipboard->setMimeData(data);
}

void copyText(const QString &plain, const QString &html)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    auto *data = new QMimeData;
    data->setText(plain);
    data->setHtml(html);
    clipboard->setMimeData(data);
}

void setPrimaryText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Where there is no selection nothing is written, and the ordinary clipboard keeps its
    // content.
    if (!clipboard || !clipboard->supportsSelection())
        return;
    clipboard->setText(text, QClipboard::Selection);
}

} // namespace kestrune::Clipboard
