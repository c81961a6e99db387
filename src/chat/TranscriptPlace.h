#pragma once

#include "chat/TranscriptExtent.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// Where the transcript's list stands and what it holds as its rows change: whether it follows
// its end, the row it keeps in place once the user has left the end, and the scroll bar's place
// told and taken by the rows' rough heights (TranscriptExtent). The list runs from the newest
// row at the bottom up, so a row that grows below pushes every row above it up: the row at the
// top of the view is held where it is on screen. The view asks and moves itself; the rules are
// here. Main thread.
class TranscriptPlace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::TranscriptExtent *extent READ extent WRITE setExtent NOTIFY extentChanged)
    Q_PROPERTY(bool following READ following WRITE setFollowing NOTIFY followingChanged)
    // Whether the list is being moved by the view itself at the user's word: nothing is held
    // then, as rows built where it lands change the list's height.
    Q_PROPERTY(bool placing READ placing WRITE setPlacing NOTIFY placingChanged)
    // The row held at the top of the view, if any.
    Q_PROPERTY(QQuickItem *heldRow READ heldRow NOTIFY heldChanged)
    // The row the scroll bar was dragged to; -1 for none.
    Q_PROPERTY(int barRow READ barRow NOTIFY barChanged)

public:
    // What the list does when its height or a row's changes.
    enum Keep {
        KeepNothing, // the user is moving it, or the view is placing it
        KeepBarRow, // the scroll bar is down: the row it was dragged to stays at the top
        KeepEnd, // following: the end is brought back
        KeepHeldRow, // the row at the top of the view stays where it is on screen
    };
    Q_ENUM(Keep)
    // Where the scroll bar dragged to `along` takes the view.
    enum BarAim { AimNowhere = -1, AimEnd = -2, AimStart = -3 };
    Q_ENUM(BarAim)

    explicit TranscriptPlace(QObject *parent = nullptr);

    TranscriptExtent *extent() const { return m_extent; }
    void setExtent(TranscriptExtent *extent);
    bool following() const { return m_following; }
    void setFollowing(bool following);
    bool placing() const { return m_placing; }
    void setPlacing(bool placing);
    QQuickItem *heldRow() const { return m_heldRow; }
    int barRow() const { return m_barRow; }

    // What to keep as the list changes, and whether a list `distanceToEnd` from its end is to
    // be moved to it (a move under half a pixel is none).
    Q_INVOKABLE kestrune::TranscriptPlace::Keep keep(bool barPressed, bool userScrolling) const;
    Q_INVOKABLE static bool offEnd(double distanceToEnd);
    // The user moved the list to `distanceToEnd` from its end: it follows again there, and
    // holds `topRow` (the row at the top of the view, may be null) from then on.
    Q_INVOKABLE void userMoved(double distanceToEnd, QQuickItem *topRow, double contentY);
    // Holds `topRow` where it is at `contentY` from now on.
    Q_INVOKABLE void remember(QQuickItem *topRow, double contentY);
    // Where the list's top is to be for the held row to stay where it was on screen: `contentY`
    // when none is held or it is there.
    Q_INVOKABLE double heldY(double contentY) const;

    // By keyboard: how far `pages` views less a line and `lines` lines move the list, up when
    // negative.
    Q_INVOKABLE static double scrollDistance(int pages, int lines, double lineHeight, double viewHeight);
    // A place of the list's top within its bounds.
    Q_INVOKABLE static double clampedY(
        double y, double originY, double topMargin, double contentHeight, double bottomMargin, double viewHeight);

    // The scroll bar's handle as long as the rough heights say, for a view `viewHeight` high.
    Q_INVOKABLE double barSize(double viewHeight) const;
    // Where the view's top is, from 0 at the conversation's top to 1 at its end: `within` of
    // the way down list row `topRow`, or at the end when the list is within half a pixel of it.
    Q_INVOKABLE double barPlace(double distanceToEnd, int topRow, double within, double viewHeight) const;
    // The scroll bar dragged `along` its length (0 the conversation's top, 1 its end): the row
    // there, which is held while the bar is down, or an end.
    Q_INVOKABLE int aimBar(double along, double viewHeight);
    Q_INVOKABLE void releaseBar();
    // Where the list's top is to be for the row the bar was dragged to, at `rowY` and `rowHeight`,
    // to stay at the place it was dragged to.
    Q_INVOKABLE double barHeldY(double rowY, double rowHeight) const;
    // Whether list row `row` is near enough to the built row `edge` to be reached by moving past
    // the rows between, for a view `viewHeight` high.
    Q_INVOKABLE bool reachable(int edge, int row, double viewHeight) const;

Q_SIGNALS:
    void extentChanged();
    void followingChanged();
    void placingChanged();
    void heldChanged();
    void barChanged();

private:
    QPointer<TranscriptExtent> m_extent;
    bool m_following = true;
    bool m_placing = false;
    QPointer<QQuickItem> m_heldRow;
    double m_heldOffset = 0;
    int m_barRow = -1;
    double m_barWithin = 0;
};

} // namespace kestrune
