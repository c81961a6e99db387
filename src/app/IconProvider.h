#pragma once

#include <QQuickImageProvider>
#include <QString>

namespace kestrune {

// Draws the bundled symbols in any colour for QML: "image://icon/<symbol>/<rrggbb or aarrggbb>".
// The symbol names are the ones the views are written with ("gear", "chevron.down", ...); the
// table of them is iconPath(). Each SVG is drawn in one colour, so it is tinted whole.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider();

    // The resource of a symbol; empty for a name not in the table.
    static QString iconPath(const QString &symbol);
    static QStringList symbols();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace kestrune
