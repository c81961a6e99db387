#include "support/XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrune::test {

XvfbDisplay::XvfbDisplay()
{
    // One chooser at a time: two servers started on one number at once can both see it free,
    // and the loser takes the winner's socket file with it as it exits. The lock goes with its
    // descriptor, also when the test is killed.
    const int lock = ::open("/tmp/kestrune-tests-xvfb.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    startServer();
    if (lock >= 0)
        ::close(lock);
    if (m_display.isEmpty())
        tellWhyItDidNotStart();
}

void XvfbDisplay::tellWhyItDidNotStart()
{
    QString why = m_server.error() == QProcess::FailedToStart ? m_server.errorString()
                                                              : QStringLiteral("it kept no display number of its own");
    QFile said(m_said.fileName());
    if (said.open(QIODevice::ReadOnly))
        why += QStringLiteral("; it said:\n") + QString::fromLocal8Bit(said.readAll().right(4096));
    qWarning("Xvfb did not start: %s", qPrintable(why));
}

void XvfbDisplay::startServer()
{
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_said.open() ? m_said.fileName() : QProcess::nullDevice());
    m_said.close();
    for (int number = 100; number < 400; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        m_server.start(QStringLiteral("Xvfb"),
            {QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(5000))
            return;
        // Ours once its socket is there and it still runs: a server that lost the number to
        // another (not one of these tests) exits.
        const QDeadlineTimer deadline(10000);
        while (!QFile::exists(socket) && m_server.state() == QProcess::Running && !deadline.hasExpired())
            m_server.waitForFinished(50);
        if (QFile::exists(socket) && !m_server.waitForFinished(200)) {
            m_display = QStringLiteral(":%1").arg(number);
            return;
        }
        m_server.kill();
        m_server.waitForFinished();
    }
}

XvfbDisplay::~XvfbDisplay()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // Ended by SIGTERM, Xvfb removes its socket and lock itself. A killed one leaves them, and
    // they stay: by then another test's server may hold that number.
    m_server.terminate();
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

} // namespace kestrune::test
