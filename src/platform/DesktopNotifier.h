#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace kestrune {

// Raises desktop notifications through org.freedesktop.Notifications. Calls are asynchronous and
// their replies are ignored: a notification that cannot be shown is dropped, never retried. The
// server's capabilities are asked once; until they arrive, notifications wait in order.
// Main thread.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr auto serviceName = "org.freedesktop.Notifications";
    static constexpr auto objectPath = "/org/freedesktop/Notifications";
    static constexpr auto interfaceName = "org.freedesktop.Notifications";

    explicit DesktopNotifier(QDBusConnection connection, QObject *parent = nullptr);

    // Over the session bus.
    static DesktopNotifier &shared();

    // Posts one notification with the application's name, no actions and the instant-message
    // sound. The body is escaped when the server reads markup in it.
    void notify(const QString &summary, const QString &body);

    // `&`, `<` and `>` as entities, for servers that list "body-markup".
    static QString escapeMarkup(const QString &text);

Q_SIGNALS:
    // The capabilities reply has been handled and the waiting notifications were sent.
    void capabilitiesKnown();

private:
    struct Pending {
        QString summary;
        QString body;
    };
    void askCapabilities();
    void capabilitiesArrived(std::optional<QStringList> capabilities);
    void send(const Pending &notification);

    QDBusConnection m_connection;
    bool m_asking = false;
    std::optional<bool> m_bodyMarkup; // known once the server answered
    QList<Pending> m_waiting;
};

} // namespace kestrune
