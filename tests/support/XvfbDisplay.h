#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryFile>

namespace kestrune::test {

// A private X server for one test. It does not reset when its last client leaves: a test that
// polls the display with xdotool while the application is still starting made the server reset
// as the poll ended, and the application's connection, arriving during the reset, was refused.
// The tests' servers choose their display numbers one at a time, so tests running side by side
// never take the same one.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // ":N", or empty when Xvfb could not start (what it said is then in the test's log).
    QString display() const { return m_display; }

private:
    void startServer();
    void tellWhyItDidNotStart();

    QProcess m_server;
    QTemporaryFile m_said; // Xvfb's output: it runs for the whole test, and a pipe unread would fill
    QString m_display;
};

} // namespace kestrune::test
