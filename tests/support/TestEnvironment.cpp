/*
 * Redirects a test process to throwaway folders and supplies the waits and memory readings that
 * tests share. The constructor saves four environment variables, makes the folders, points the
 * variables at them and then switches the settings store; the destructor flushes the log, lets go
 * of the store and puts the variables back. Both waits go through one polling loop, which differs
 * for them only in whether events are processed.
 */
#include "support/TestEnvironment.h"

#include <QFile>

#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrune::test {

TestEnvironment::TestEnvironment()
    : m_savedHome(qgetenv("HOME")), m_savedData(qgetenv("XDG_DATA_HOME")), m_savedConfig(qgetenv("XDG_CONFIG_HOME")),
      m_savedCache(qgetenv("XDG_CACHE_HOME"))
{
    // Records queued under the previous environment are written to its folders, not this one's.
    DiagnosticLogger::flush();
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("home"));
    root.mkpath(QStringLiteral("data"));
    root.mkpath(QStringLiteral("config"));
    root.mkpath(QStringLiteral("cache"));
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/cache")));
    UserSettings::useStore(settingsFile());
}

TestEnvironment::~TestEnvironment()
{
    // Written out while the variables still name this environment's folders; m_dir removes them
    // only after this body has run.
    DiagnosticLogger::flush();
    UserSettings::useStore(QString());
    auto restore = [](const char *name, const QByteArray &value) {
        // A variable that was not set was saved as a null array, so it is unset again rather than
        // left behind as an empty one.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("HOME", m_savedHome);
    restore("XDG_DATA_HOME", m_savedData);
    restore("XDG_CONFIG_HOME", m_savedConfig);
    restore("XDG_CACHE_HOME", m_savedCache);
}

QString TestEnvironment::home() const
{
    return m_dir.path() + QStringLiteral("/home");
}

QString TestEnvironment::dataHome() const
{
    return m_dir.path() + QStringLiteral("/data");
}

QString TestEnvironment::appSupport() const
{
    return dataHome() + QStringLiteral("/Kestrune");
}

QString TestEnvironment::settingsFile() const
{
    return m_dir.path() + QStringLiteral("/config/Kestrune/Kestrune.conf");
}

int timeFactor()
{
    // Worked out once, on the first call: a later change of the variable has no effect in this
    // process.
    static const int factor = [] {
        bool ok = false;
        const int given = qEnvironmentVariableIntValue("KESTRUNE_TEST_TIME_FACTOR", &ok);
        // Zero, a negative number or text that is no number falls through to the build's own
        // factor.
        if (ok && given >= 1)
            return given;
        return kUnderAddressSanitizer ? 4 : 1;
    }();
    return factor;
}

namespace {

// Polls the condition until it holds or the time (scaled) runs out, running the event loop
// between looks when `runEvents`.
bool pollUntil(const std::function<bool()> &condition, int timeoutMs, bool runEvents)
{
    const qint64 limit = qint64(scaledTimeout(timeoutMs));
    QElapsedTimer timer;
    timer.start();
    // The condition is looked at before the clock, so it is tried at least once even with a
    // time-out of 0.
    while (!condition()) {
        if (timer.elapsed() > limit)
            return false;
        if (runEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

} // namespace

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return pollUntil(condition, timeoutMs, true);
}

bool waitHoldingTimers(const std::function<bool()> &condition, int timeoutMs)
{
    return pollUntil(condition, timeoutMs, false);
}

qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmHWM:" is six characters long, so a line "VmHWM:   5120 kB" leaves "5120 kB" after
        // trimming, and its first word gives 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakRss()
{
    // When the file cannot be opened the old peak stays, and the caller is not told.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace kestrune::test
