/*
 * Starts a dbus-daemon, takes its address from the first line it prints, and opens connections to
 * that address. If the daemon ends without printing a line, the address stays empty, which is what
 * isRunning() reports. The destructor closes the connections made here before it stops the daemon.
 */
#include "support/PrivateBus.h"

#include "support/TestEnvironment.h"

#include <QUuid>

namespace kestrune::test {

PrivateBus::PrivateBus()
{
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments(
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start();
    waitUntil([this] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; });
    if (m_daemon.canReadLine())
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    // Five seconds to end after the polite request, then a kill; the last wait collects the
    // process.
    if (!m_daemon.waitForFinished(5000))
        m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString &connectionName) const
{
    // Qt returns the existing connection when a name is reused, so the UUID makes each call open a
    // new one.
    const QString unique = connectionName + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const_cast<QStringList &>(m_connectionNames).append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

} // namespace kestrune::test
