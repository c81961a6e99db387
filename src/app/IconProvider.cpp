/*
 * Turns an image id into a tinted picture of a bundled SVG. The id is split into symbol and
 * colour, the symbol is looked up in a fixed table, and the SVG is drawn on a transparent image
 * whose alpha then serves as a mask for the colour. A bad colour falls back to black and an
 * unknown symbol to a blank image, so the caller gets an image of the target size either way.
 */
#include "app/IconProvider.h"

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace kestrune {

namespace {

// Symbol name → bundled file under qrc:/icons/.
const QHash<QString, QString> &iconTable()
{
    // Built once, on first use, and constant afterwards; C++ guarantees a single initialisation
    // even when image requests come from several threads.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const char *name : {"plus.message", "message", "clock", "chevron.up", "chevron.down",
                 "calendar.badge.clock", "clock.badge.checkmark", "stethoscope", "gear", "arrow.down.circle",
                 "arrow.triangle.2.circlepath", "xmark.circle", "lightbulb.fill", "exclamationmark.triangle",
                 // the activity window
                 "arrow.clockwise", "trash", "checkmark.circle.fill", "exclamationmark.circle.fill", "doc.on.doc",
                 "checkmark", "questionmark.circle", "lightbulb", "sidebar.left", "arrow.uturn.backward",
                 // the chat window
                 "photo", "xmark",
                 // the chat window's header, input bar and chips
                 "pin", "folder.badge.plus", "folder.badge.checkmark", "paperclip", "stop.circle.fill",
                 "chevron.up.chevron.down", "arrow.down.doc",
                 // the chat transcript
                 "clock.badge.exclamationmark", "list.bullet", "arrow.down", "bolt", "doc",
                 // onboarding and the tour
                 "brain.head.profile", "sparkles", "folder.fill", "terminal.fill", "terminal", "lock.shield.fill",
                 "lock.shield", "person.crop.circle", "key.fill", "checkmark.circle", "eye", "eye.slash",
                 "shield.checkered", "accessibility", "internaldrive", "mic.fill", "mic", "doc.text.magnifyingglass",
                 "memorychip", "graduationcap.fill", "message.fill", "keyboard", "arrow.up.circle.fill", "pin.fill",
                 "wrench.and.screwdriver.fill", "square.and.pencil", "globe", "safari", "list.bullet.rectangle",
                 "doc.on.clipboard", "star.fill", "rectangle.stack",
                 // the schedule window
                 "exclamationmark.circle", "arrow.forward.circle", "pause.circle", "minus.circle", "xmark.circle.fill",
                 // the Skills pane
                 "plus",
                 // the settings window
                 "cpu", "wrench", "cylinder.split.1x2", "exclamationmark.triangle.fill", "info.circle.fill",
                 // the diagnostic centre
                 "envelope", "doc.text"}) {
            const QString symbol = QString::fromLatin1(name);
            t.insert(symbol, QStringLiteral(":/icons/%1.svg").arg(symbol));
        }
        return t;
    }();
    return table;
}

} // namespace

IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QString IconProvider::iconPath(const QString &symbol)
{
    return iconTable().value(symbol);
}

QStringList IconProvider::symbols()
{
    return iconTable().keys();
}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString symbol = slash < 0 ? id : id.left(slash);
    // For "chevron.down/ff0000" the slash is at 12, so the symbol is "chevron.down" and the colour
    // "#ff0000". An id that ends in a slash leaves just "#", which is not valid and becomes black
    // below.
    QColor color = slash < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(slash + 1));
    if (!color.isValid())
        color = Qt::black;

    // Width and height fall back to 16 separately: a request for 32 by 0 gives 32 by 16.
    const QSize target(requestedSize.width() > 0 ? requestedSize.width() : 16,
        requestedSize.height() > 0 ? requestedSize.height() : 16);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tint below needs alpha 0 wherever the SVG draws
    // nothing.
    image.fill(Qt::transparent);
    if (size)
        *size = target;

    const QString path = iconPath(symbol);
    if (path.isEmpty()) {
        qWarning("IconProvider: no symbol named %s", qPrintable(symbol));
        return image;
    }
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // SourceIn replaces the drawn colours with the fill but scales it by the alpha already there:
    // a half-covered edge pixel gets the colour at half strength, and an untouched pixel stays
    // transparent. It must be set after the SVG is rendered.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

} // namespace kestrune
