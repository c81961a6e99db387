/*
 * Plays the desktop's notification service on a bus connection. The constructor exports the slots
 * and claims the service name, calls from clients then arrive as slots that answer or record, and
 * the destructor gives up both.
 */
#include "support/FakeNotificationServer.h"

namespace kestrune::test {

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection, QStringList capabilities)
    : m_connection(std::move(connection))
    , m_capabilities(std::move(capabilities))
{
    // The object goes first, so a client that sees the name appear finds the object behind it. If
    // that fails, && skips the name.
    m_registered = m_connection.registerObject(
                       QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
        && m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

QStringList FakeNotificationServer::GetCapabilities()
{
    ++m_capabilityQueries;
    return m_capabilities;
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
    const QString &summary, const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
{
    m_received.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
    // The new list size serves as the id: 1 for the first call, 2 for the second. A call with
    // replacesId is appended like the others.
    return uint(m_received.size());
}

void FakeNotificationServer::CloseNotification(uint) { }

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
{
    vendor = QStringLiteral("Kestrune tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

} // namespace kestrune::test
