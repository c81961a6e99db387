#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace kestrune::test {

// A dbus-daemon of the test's own, so that a well-known name can be owned without clashing
// with tests running beside it on the suite's shared session bus. Stopped with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new named connection to the bus; each name is one connection.
    QDBusConnection connect(const QString &connectionName) const;

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connectionNames;
};

} // namespace kestrune::test
