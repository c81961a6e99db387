#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace kestrune::test {

// org.freedesktop.Notifications as a test needs it: owns the name on the given connection,
// answers GetCapabilities with a chosen list and records every Notify call.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    // Registers at once; registered() tells whether the name was taken.
    FakeNotificationServer(QDBusConnection connection, QStringList capabilities = {QStringLiteral("body")});
    ~FakeNotificationServer() override;

    bool registered() const { return m_registered; }
    const QList<Notification> &received() const { return m_received; }
    int capabilityQueries() const { return m_capabilityQueries; }

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion);

private:
    QDBusConnection m_connection;
    QStringList m_capabilities;
    QList<Notification> m_received;
    int m_capabilityQueries = 0;
    bool m_registered = false;
};

} // namespace kestrune::test
