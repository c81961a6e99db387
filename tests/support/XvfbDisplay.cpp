#include "support/XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QFile>

namespace kestrune::test {

XvfbDisplay::XvfbDisplay()
{
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(5000))
        return;
    QByteArray written;
    const QDeadlineTimer deadline(10000);
    while (!written.contains('\n') && !deadline.hasExpired()
        && m_server.waitForReadyRead(int(deadline.remainingTime())))
        written += m_server.readAllStandardOutput();
    bool ok = false;
    const int number = written.trimmed().toInt(&ok);
    if (ok && m_server.state() == QProcess::Running)
        m_display = QStringLiteral(":%1").arg(number);
}

XvfbDisplay::~XvfbDisplay()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // Ended by SIGTERM, Xvfb removes its socket and lock itself.
    m_server.terminate();
    if (m_server.waitForFinished(5000))
        return;
    m_server.kill();
    m_server.waitForFinished();
    if (!m_display.isEmpty()) {
        const QString number = m_display.mid(1);
        QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
        QFile::remove(QStringLiteral("/tmp/.X") + number + QStringLiteral("-lock"));
    }
}

} // namespace kestrune::test
