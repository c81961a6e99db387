/*
 * Gives QML one shared object that opens the links of a shown text, finds the local source of an
 * image and lists where a document's links lie. Opening goes through a LinkOpener, which may
 * signal that a file's path has to be confirmed first. openLink() hands that path back to the
 * view, and confirmFileLink() later passes the address to the same opener.
 */
#include "app/TextLinks.h"

#include "app/LocalImage.h"
#include "text/LinkPolicy.h"

#include <QJSEngine>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace kestrune {

TextLinks::TextLinks()
{
    setOpener({});
}

TextLinks &TextLinks::instance()
{
    // Made at the first call and never deleted, so the reference stays valid until the program
    // ends.
    static TextLinks *links = new TextLinks;
    return *links;
}

TextLinks *TextLinks::create(QQmlEngine *, QJSEngine *)
{
    TextLinks *links = &instance();
    // Without this the engine would own what the factory returned and delete it at its own end,
    // while instance() still hands it out.
    QJSEngine::setObjectOwnership(links, QJSEngine::CppOwnership);
    return links;
}

void TextLinks::setOpener(LinkOpener::Opener opener)
{
    delete m_opener;
    // An empty function, as the constructor passes, picks the LinkOpener made without one.
    m_opener = opener ? new LinkOpener(std::move(opener), this) : new LinkOpener(this);
}

QString TextLinks::localImageSource(const QString &address) const
{
    const auto path = LocalImage::pathFor(address);
    return path ? QUrl::fromLocalFile(*path).toString() : QString();
}

bool TextLinks::opensAsLink(const QString &address) const
{
    return LinkPolicy::actionFor(address) != LinkPolicy::Action::Refuse;
}

QString TextLinks::openLink(const QString &address)
{
    QString path;
    // The path is caught only if the signal comes while activate() runs. The lambda writes to a
    // local variable, so the connection has to be cut before returning.
    const auto asked = connect(m_opener, &LinkOpener::confirmationRequested, this,
        [&path](const QString &, const QString &filePath) { path = filePath; });
    m_opener->activate(address);
    disconnect(asked);
    return path;
}

void TextLinks::confirmFileLink(const QString &address)
{
    m_opener->confirm(address);
}

QVariantList TextLinks::linksIn(QQuickTextDocument *document) const
{
    QVariantList links;
    const QTextDocument *text = document ? document->textDocument() : nullptr;
    if (!text)
        return links;
    // A link's runs follow one another; one that crosses a line break or a change of format
    // (bold text inside the label) is one link.
    QVariantMap open;
    auto close = [&] {
        if (!open.isEmpty())
            links.append(std::exchange(open, {}));
    };
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        for (auto run = block.begin(); !run.atEnd(); ++run) {
            const QTextFragment fragment = run.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString address = format.isAnchor() ? format.anchorHref() : QString();
            if (address.isEmpty()) {
                close();
                continue;
            }
            // A run at 10 of length 4 ends at 14, so a run of the same address at 14 joins it. The
            // next paragraph would begin at 15, which makes a link of its own.
            if (!open.isEmpty() && open.value(QStringLiteral("address")).toString() == address
                && open.value(QStringLiteral("end")).toInt() == fragment.position()) {
                open[QStringLiteral("end")] = fragment.position() + fragment.length();
                open[QStringLiteral("label")] = open.value(QStringLiteral("label")).toString() + fragment.text();
                continue;
            }
            close();
            open = {{QStringLiteral("start"), fragment.position()},
                {QStringLiteral("end"), fragment.position() + fragment.length()}, {QStringLiteral("address"), address},
                {QStringLiteral("label"), fragment.text()}};
        }
    }
    // A link that reaches the end of the document has no later run to close it.
    close();
    return links;
}

} // namespace kestrune
