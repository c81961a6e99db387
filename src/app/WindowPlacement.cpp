/*
 * Computes where a window opens by plain rectangle arithmetic and then moves it there. The callers
 * choose an area (pointerArea or areaFor) and a frame (frameOf). The placing functions work on
 * content rectangles, adding the frame to compare with the area and taking it off again, and each
 * ends by passing its candidates through keptInside. That function only moves, so an oversized
 * window has to go through fitted first. Nothing is stored between calls, and an empty area, which
 * stands for no known screen, switches the limits off.
 */
#include "app/WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace kestrune {

WindowPlacement *WindowPlacement::create(QQmlEngine *, QJSEngine *)
{
    return new WindowPlacement(nullptr);
}

WindowPlacement::WindowPlacement(QObject *parent)
    : QObject(parent)
{
}

QMargins WindowPlacement::frameOf(const QWindow *window)
{
    if (!window || window->flags().testFlag(Qt::FramelessWindowHint))
        return {};
    const QMargins known = window->frameMargins();
    // Unknown until the window manager has framed the window once.
    return known.isNull() ? assumedFrame : known;
}

QRect WindowPlacement::pointerArea()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    // The pointer can be on no screen, for instance in a gap between monitors of different
    // heights.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect WindowPlacement::areaFor(const QRect &rect)
{
    QScreen *best = nullptr;
    qint64 bestOverlap = 0;
    for (QScreen *screen : QGuiApplication::screens()) {
        // Overlap is measured on the full geometry, so a rectangle lying under a panel still
        // counts for its screen.
        const QRect overlap = screen->geometry().intersected(rect);
        const qint64 size = qint64(overlap.width()) * overlap.height();
        // Strictly greater: a screen that is not touched (size 0) is never chosen, and on a tie
        // the earlier one stays.
        if (size > bestOverlap) {
            bestOverlap = size;
            best = screen;
        }
    }
    return best ? best->availableGeometry() : pointerArea();
}

QRect WindowPlacement::keptInside(QRect content, const QRect &area, const QMargins &frame)
{
    if (area.isEmpty())
        return content;
    QRect outer = content.marginsAdded(frame);
    if (outer.right() > area.right())
        outer.moveRight(area.right());
    if (outer.bottom() > area.bottom())
        outer.moveBottom(area.bottom());
    // Last, so that a window larger than the area keeps its title bar and left edge inside.
    if (outer.left() < area.left())
        outer.moveLeft(area.left());
    if (outer.top() < area.top())
        outer.moveTop(area.top());
    return outer.marginsRemoved(frame);
}

QSize WindowPlacement::fitted(const QSize &size, const QRect &area, const QMargins &frame)
{
    if (area.isEmpty())
        return size;
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    // With a 1366x768 area and assumedFrame the room is 1358x724, so 1920x1080 becomes 1358x724
    // and 900x620 is unchanged. The 1x1 floor covers a frame larger than the area.
    return size.boundedTo(room.expandedTo(QSize(1, 1)));
}

QRect WindowPlacement::centred(const QSize &size, const QRect &area, const QMargins &frame)
{
    QRect outer = QRect(QPoint(0, 0), size).marginsAdded(frame);
    // The framed rectangle is centred, so with assumedFrame the content sits 18 pixels below the
    // middle.
    outer.moveCenter(area.center());
    return keptInside(outer.marginsRemoved(frame), area, frame);
}

QRect WindowPlacement::besideIcon(const QSize &size, const QRect &icon, const QRect &area)
{
    // The panel is along the area's edge nearest to the icon; the window opens away from it.
    const int toTop = icon.top() - area.top();
    const int toBottom = area.bottom() - icon.bottom();
    const int toLeft = icon.left() - area.left();
    const int toRight = area.right() - icon.right();
    // Distances go negative for an icon inside a panel, which lies outside the available area, so
    // that panel's edge wins.
    const int nearest = std::min({toTop, toBottom, toLeft, toRight});
    // QRect::bottom() is the last row inside, hence the extra 1: an icon ending at row 30 gives a
    // window starting at row 35.
    QRect below(QPoint(icon.center().x() - size.width() / 2, icon.bottom() + 1 + iconGap), size);
    QRect above = below;
    above.moveBottom(icon.top() - 1 - iconGap);
    QRect right(QPoint(icon.right() + 1 + iconGap, icon.center().y() - size.height() / 2), size);
    QRect left = right;
    left.moveRight(icon.left() - 1 - iconGap);
    QList<QRect> choices;
    if (nearest == toTop)
        choices = {below, above, left, right};
    else if (nearest == toBottom)
        choices = {above, below, left, right};
    else if (nearest == toLeft)
        choices = {right, left, below, above};
    else
        choices = {left, right, below, above};
    // The first that fits beside the icon once inside the area; on a screen too small for any,
    // the first.
    for (QRect &choice : choices) {
        // Tested after the move, since being pushed inside can bring a choice back over the icon.
        choice = keptInside(choice, area);
        if (!choice.intersects(icon))
            return choice;
    }
    return choices.first();
}

QRect WindowPlacement::cascaded(const QRect &last, const QSize &size, const QRect &area, const QMargins &frame)
{
    const QPoint step(cascadeStep, cascadeStep);
    QRect next(last.topLeft() + step, size);
    if (!area.isEmpty() && !area.contains(next.marginsAdded(frame))) {
        next.moveTopLeft(area.topLeft() + QPoint(frame.left(), frame.top()));
        // The last window may already be in that corner; one more step keeps the new one from
        // hiding it.
        if (next.topLeft() == last.topLeft())
            next.translate(step);
    }
    return keptInside(next, area, frame);
}

void WindowPlacement::moveTo(QWindow *window, const QRect &content)
{
    if (window->size() != content.size())
        window->resize(content.size());
    // setPosition places the content, not the frame, matching the rectangles used here.
    window->setPosition(content.topLeft());
}

void WindowPlacement::placeDialog(QWindow *window) const
{
    if (!window)
        return;
    const QMargins frame = frameOf(window);
    const QWindow *parent = window->transientParent();
    if (parent && parent->isVisible()) {
        QRect content(QPoint(0, 0), window->size());
        content.moveCenter(parent->geometry().center());
        moveTo(window, keptInside(content, areaFor(parent->geometry()), frame));
        return;
    }
    moveTo(window, centred(window->size(), pointerArea(), frame));
}

} // namespace kestrune
