/*
 * Holds back approval of a newly shown call until a scaled delay has passed on a replaceable
 * clock. show() records the call and its start, then check() either arms at once or sets a
 * one-shot timer that runs it again. The armed flag serves observers, while mayAllow() measures
 * the time itself.
 */
#include "app/ApprovalArming.h"

#include "core/Delay.h"

namespace kestrune {

namespace {

std::chrono::milliseconds monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace

ApprovalArming::ApprovalArming(QObject *parent)
    : QObject(parent)
    , m_clock(monotonicNow)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ApprovalArming::check);
}

void ApprovalArming::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ApprovalArming::show(const QString &callId)
{
    // Showing the same call again must not restart its wait.
    if (callId == m_callId)
        return;
    m_callId = callId;
    m_timer.stop();
    setArmed(false);
    if (callId.isEmpty())
        return;
    m_shownAt = m_clock();
    m_delay = Delay::scaled(kDelay);
    check();
}

bool ApprovalArming::mayAllow(const QString &callId) const
{
    // Reads the clock instead of m_armed, so a late timer does not hold up the answer.
    return !callId.isEmpty() && callId == m_callId && m_clock() - m_shownAt >= m_delay;
}

void ApprovalArming::check()
{
    if (m_callId.isEmpty())
        return;
    const auto waited = m_clock() - m_shownAt;
    if (waited >= m_delay) {
        setArmed(true);
        return;
    }
    // Checked again when the moment should be over; a clock that did not move waits once more.
    m_timer.start(std::max(std::chrono::milliseconds(1), m_delay - waited));
}

void ApprovalArming::setArmed(bool armed)
{
    if (m_armed == armed)
        return;
    m_armed = armed;
    Q_EMIT armedChanged();
}

} // namespace kestrune
