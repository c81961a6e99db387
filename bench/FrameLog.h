#pragma once

// What a window's render thread does, heard on that thread itself: when each frame is
// synchronised with the scene, how many frames it swapped, and the thread's processor time. The
// GUI thread reads it once the measuring is over: no report crosses to it while it is measured,
// which would wake it. With the basic render loop (offscreen) the render thread is the GUI thread.
#include <QQuickWindow>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace kestrune::bench {

// Nanoseconds on the clock every thread shares.
inline qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class FrameLog {
public:
    explicit FrameLog(QQuickWindow &window)
    {
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window,
            [this] {
                if (!m_haveClock.load(std::memory_order_acquire)) {
                    pthread_getcpuclockid(pthread_self(), &m_clock);
                    m_haveClock.store(true, std::memory_order_release);
                }
                const std::lock_guard lock(m_mutex);
                m_syncs.push_back(monotonicNs());
            },
            Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [this] {
                const std::lock_guard lock(m_mutex);
                m_swaps.push_back(monotonicNs());
            },
            Qt::DirectConnection);
    }

    // The render thread's processor time so far; 0 before its first frame.
    double renderCpuSeconds() const { return m_haveClock.load(std::memory_order_acquire) ? cpuSeconds(m_clock) : 0; }
    std::vector<qint64> syncs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_syncs;
    }
    // Frames swapped from `from` to `to` (monotonicNs()).
    int swapsBetween(qint64 from, qint64 to) const
    {
        const std::lock_guard lock(m_mutex);
        return int(std::count_if(m_swaps.cbegin(), m_swaps.cend(), [&](qint64 at) { return at >= from && at < to; }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<qint64> m_syncs;
    std::vector<qint64> m_swaps;
    std::atomic<bool> m_haveClock {false};
    clockid_t m_clock {};
};

// The value below which `share` of `values` lie (0.5: the median); 0 for none.
inline double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    return values[at];
}

} // namespace kestrune::bench
