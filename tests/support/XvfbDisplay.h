#pragma once

#include <QProcess>
#include <QString>

namespace kestrune::test {

// A private X server for one test. Xvfb picks a free display number itself and writes it once
// it accepts connections, so tests running side by side never take the same number: choosing
// one by looking for its socket let two tests start on one number, and the one whose server
// had failed lost its display when the other's ended.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // ":N", or empty when Xvfb could not start.
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace kestrune::test
