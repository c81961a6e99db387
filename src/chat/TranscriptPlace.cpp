/*
 * Works out where the transcript's list should stand once its rows or height change; each result
 * is a number or an enum value for the caller to act on, as nothing here moves the list. userMoved
 * and remember record the top row with its offset from the view's top, and heldY turns that pair
 * back into a list position after rows have shifted. aimBar and barHeldY do the same for a dragged
 * scroll bar, by a row and a fraction of its height. The bar's figures rest on the extent's rough
 * heights.
 */
#include "chat/TranscriptPlace.h"

#include "chat/TranscriptRules.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
// A move of the list under half a pixel is none: each would draw a frame that shows nothing new.
constexpr double kStill = 0.5;
} // namespace

TranscriptPlace::TranscriptPlace(QObject *parent)
    : QObject(parent)
{
}

void TranscriptPlace::setExtent(TranscriptExtent *extent)
{
    if (m_extent == extent)
        return;
    m_extent = extent;
    Q_EMIT extentChanged();
}

void TranscriptPlace::setFollowing(bool following)
{
    if (m_following == following)
        return;
    m_following = following;
    Q_EMIT followingChanged();
}

void TranscriptPlace::setPlacing(bool placing)
{
    if (m_placing == placing)
        return;
    m_placing = placing;
    Q_EMIT placingChanged();
}

TranscriptPlace::Keep TranscriptPlace::keep(bool barPressed, bool userScrolling) const
{
    // The order of these tests is their priority: a move by the view itself outranks a pressed
    // bar, and a pressed bar outranks the user's scrolling.
    if (m_placing)
        return KeepNothing;
    if (barPressed)
        return KeepBarRow;
    if (userScrolling)
        return KeepNothing;
    return m_following ? KeepEnd : KeepHeldRow;
}

bool TranscriptPlace::offEnd(double distanceToEnd)
{
    return std::abs(distanceToEnd) > kStill;
}

void TranscriptPlace::userMoved(double distanceToEnd, QQuickItem *topRow, double contentY)
{
    setFollowing(distanceToEnd <= TranscriptRules::followDistance);
    remember(topRow, contentY);
}

void TranscriptPlace::remember(QQuickItem *topRow, double contentY)
{
    m_heldRow = topRow;
    // A row at y -900 with the list at -880 is kept as -20. If growth below pushes that row to
    // -960, heldY answers -940, and the row looks unmoved.
    m_heldOffset = topRow ? topRow->y() - contentY : 0;
    Q_EMIT heldChanged();
}

double TranscriptPlace::heldY(double contentY) const
{
    // The pointer clears itself when the row is destroyed, and the list then stays where it is.
    if (!m_heldRow)
        return contentY;
    const double to = m_heldRow->y() - m_heldOffset;
    return std::abs(to - contentY) > kStill ? to : contentY;
}

double TranscriptPlace::scrollDistance(int pages, int lines, double lineHeight, double viewHeight)
{
    // A page in a view 600 high with lines of 20 moves 580, so one line stays in sight. A very low
    // view still moves by a whole line.
    return pages * std::max(lineHeight, viewHeight - lineHeight) + lines * lineHeight;
}

double TranscriptPlace::clampedY(
    double y, double originY, double topMargin, double contentHeight, double bottomMargin, double viewHeight)
{
    const double lowest = originY - topMargin;
    // Content shorter than the view would put the upper bound below the lower one, which
    // std::clamp does not allow; both then become `lowest`.
    const double highest = std::max(lowest, originY + contentHeight + bottomMargin - viewHeight);
    return std::clamp(y, lowest, highest);
}

double TranscriptPlace::barSize(double viewHeight) const
{
    const double total = m_extent ? m_extent->total() : 0;
    return total > 0 ? std::clamp(viewHeight / total, 0.02, 0.98) : 1;
}

double TranscriptPlace::barPlace(double distanceToEnd, int topRow, double within, double viewHeight) const
{
    if (distanceToEnd <= kStill)
        return 1;
    if (topRow < 0 || !m_extent)
        return 0;
    // At least 1, so that a conversation that fits in the view does not divide by zero.
    const double reach = std::max(1.0, m_extent->total() - viewHeight);
    const double down = m_extent->above(topRow) + std::clamp(within, 0.0, 1.0) * m_extent->height(topRow);
    return std::clamp(down / reach, 0.0, 1.0);
}

int TranscriptPlace::aimBar(double along, double viewHeight)
{
    m_barRow = -1;
    int aim = AimNowhere;
    if (along >= 0.999) {
        aim = AimEnd;
    } else if (along <= 0.001) {
        aim = AimStart;
    } else if (m_extent) {
        // With a total of 5000, a view of 1000 and `along` 0.5, the distance is 2000. A row that
        // starts at 1900 and is 400 high is then held at 0.25 of its height, which barHeldY
        // applies to its real height.
        const double distance = along * std::max(0.0, m_extent->total() - viewHeight);
        const int row = m_extent->rowAt(distance);
        if (row >= 0) {
            m_barRow = aim = row;
            m_barWithin
                = std::clamp((distance - m_extent->above(row)) / std::max(1.0, m_extent->height(row)), 0.0, 1.0);
        }
    }
    Q_EMIT barChanged();
    return aim;
}

void TranscriptPlace::releaseBar()
{
    if (m_barRow < 0)
        return;
    m_barRow = -1;
    Q_EMIT barChanged();
}

double TranscriptPlace::barHeldY(double rowY, double rowHeight) const
{
    return rowY + m_barWithin * rowHeight;
}

bool TranscriptPlace::reachable(int edge, int row, double viewHeight) const
{
    if (!m_extent)
        return false;
    // The rows between the built edge and the row, by their rough heights; the list runs up
    // from the newest, so a higher index is further up.
    const double between = row > edge ? m_extent->above(edge) - m_extent->above(row) - m_extent->height(row)
                                      : m_extent->above(row) - m_extent->above(edge) - m_extent->height(edge);
    // A neighbouring row gives 0 and the edge row itself minus its own height, so both count as
    // reachable.
    return between <= 2 * viewHeight;
}

} // namespace kestrune
