#pragma once

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QString>

namespace kestrune::test {

// Points HOME, the XDG folders and the settings store at a fresh temporary folder for the
// lifetime of the object, so a test never touches the user's real data.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString dataHome() const;
    QString appSupport() const; // dataHome()/Kestrune (created on demand by AppConstants)
    QString settingsFile() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedHome, m_savedData, m_savedConfig, m_savedCache;
};

// How many times longer waits may take in this build: KESTRUNE_TEST_TIME_FACTOR, which ctest
// sets from the build (the sanitize preset's is several), else 4 under AddressSanitizer and 1
// elsewhere. Every wait below, and QTRY_VERIFY's and QTRY_COMPARE's, is multiplied by it: a
// slowed build waits longer for what will come, and a real hang still ends the wait.
int timeFactor();
inline int scaledTimeout(int timeoutMs)
{
    return timeoutMs * timeFactor();
}

// Runs the event loop until `task` completes; fails the test if it takes longer than `timeoutMs`
// (scaled).
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 20000);

// Waits, with the event loop running, until the condition holds or the time (scaled) runs out.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);
// Waits with the event loop held until the condition holds or the time (scaled) runs out: no
// timer of this thread fires meanwhile, so a short time-out started here cannot come before a
// child process has said it is ready, however loaded the machine.
bool waitHoldingTimers(const std::function<bool()> &condition, int timeoutMs = 30000);

// The process's peak resident size in KiB (VmHWM), -1 when unknown; resetPeakRss() starts a
// new peak from the present size.
qint64 peakRssKiB();
void resetPeakRss();

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// Whether the peak says anything of our own memory use: not under AddressSanitizer, whose
// shadow memory and quarantine of freed blocks grow it by far more than any bound we check.
inline constexpr bool kPeakRssMeasuresUs = !kUnderAddressSanitizer;

// How many times longer the application takes to start and end under the sanitizers, its exit
// including the leak check: bounds on a child application's run time are multiplied by it.
inline constexpr int kSanitizerSlowdown = kUnderAddressSanitizer ? 4 : 1;

} // namespace kestrune::test

#include "support/TestEnvironment_impl.h"
