#include "chat/ReplyPacer.h"

#include "core/Delay.h"

#include <algorithm>

namespace kestrune {

namespace {
// Five frames: every change of the open block lays it out again and draws the window anew (on
// a machine without a GPU, by the processor, whole, which is most of what a stream costs there),
// and text that grows twelve times a second still reads as it arrives, for a fifth of the
// processor's time that sixty would take.
constexpr qint64 kShortestPauseMs = 80;
// How much longer than taking in the last deltas took the next ones wait.
constexpr qint64 kPausePerCost = 30;
// However long a block takes to lay out, what arrived shows within this.
constexpr qint64 kLongestPauseMs = 250;

qint64 scaled(qint64 ms)
{
    return Delay::scaled(std::chrono::milliseconds(ms)).count();
}
} // namespace

ReplyPacer::ReplyPacer(std::function<bool()> take, QObject *parent)
    : QObject(parent)
    , m_take(std::move(take))
    , m_pauseMs(scaled(kShortestPauseMs))
{
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &ReplyPacer::takeNow);
}

void ReplyPacer::restart()
{
    m_frame.stop();
    m_pauseMs = scaled(kShortestPauseMs);
}

void ReplyPacer::arrived()
{
    if (m_frame.isActive())
        return;
    const qint64 since = m_sinceTaken.isValid() ? m_sinceTaken.elapsed() : m_pauseMs;
    if (since >= m_pauseMs)
        takeNow();
    else
        m_frame.start(int(m_pauseMs - since));
}

void ReplyPacer::takeNow()
{
    m_frame.stop();
    m_sinceTaken.start();
    // The views follow at once, laying out the open block again: taking text in keeps to a
    // thirtieth of the window's time whatever the block's size, and its cost grows with what
    // arrives rather than with what is there.
    QElapsedTimer cost;
    cost.start();
    if (m_take())
        m_pauseMs = scaled(
            std::clamp<qint64>(kPausePerCost * cost.nsecsElapsed() / 1000000, kShortestPauseMs, kLongestPauseMs));
}

} // namespace kestrune
