#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;


namespace kestrune {

// Where windows open: on the screen that holds the pointer, inside its available area (the
// part that panels leave free) with their title bar, never exactly on a sibling. The rules are
// plain rectangle arithmetic on content rectangles (what QWindow::geometry() holds); for QML a
// singleton that places alerts. Main thread.
class WindowPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // The window manager's frame around a window it has not framed yet: generous, so that the
    // title bar of the largest common decorations still fits.
    static constexpr QMargins assumedFrame {4, 40, 4, 4};
    // Between a menu window and its tray icon.
    static constexpr int iconGap = 4;
    // How far a new window sits from the one it cascades from.
    static constexpr int cascadeStep = 28;

    static WindowPlacement *create(QQmlEngine *, QJSEngine *);
    explicit WindowPlacement(QObject *parent); // no default: QML must use create()

    // The frame a window has, or assumedFrame while the window manager has not told it yet.
    static QMargins frameOf(const QWindow *window);
    // The available area of the screen under the pointer, else of the primary screen.
    static QRect pointerArea();
    // The available area of the screen holding most of `rect`, else the pointer's.
    static QRect areaFor(const QRect &rect);

    // `content` moved, not resized, so that it and its frame lie inside `area`; a window larger
    // than the area keeps its top-left corner (and title bar) inside.
    static QRect keptInside(QRect content, const QRect &area, const QMargins &frame = {});
    // `size` made no larger than `area` leaves room for, frame included.
    static QSize fitted(const QSize &size, const QRect &area, const QMargins &frame = {});
    // A window of `size` centred in `area`, frame included.
    static QRect centred(const QSize &size, const QRect &area, const QMargins &frame = {});
    // A frameless menu window of `size` beside its tray icon, away from the edge of the area
    // nearest to the icon (below an icon on a top panel, above one on a bottom panel, beside
    // one on a side panel); inside the area and never over the icon.
    static QRect besideIcon(const QSize &size, const QRect &icon, const QRect &area);
    // A new window one step below and right of `last`, back at the area's top-left corner when
    // that step would leave the area.
    static QRect cascaded(const QRect &last, const QSize &size, const QRect &area, const QMargins &frame = {});

    // Moves `window` (not shown yet or shown) to `content`'s place.
    static void moveTo(QWindow *window, const QRect &content);

    // For alerts: centred over their visible transient parent, else on the pointer's screen;
    // inside the available area either way.
    Q_INVOKABLE void placeDialog(QWindow *window) const;
};

} // namespace kestrune
