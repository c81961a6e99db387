#include "app/SingleInstance.h"

#include "core/DiagnosticLogger.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

namespace kestrune {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::defaultFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath() + QStringLiteral("/kestrune-") + qEnvironmentVariable("USER");
    return runtime + QStringLiteral("/kestrune");
}

bool SingleInstance::acquire()
{
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/instance.lock"));
    // Never taken from a live process however old it is; a killed process's lock is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0))
        return false;

    const QString socketPath = m_folder + QStringLiteral("/instance.socket");
    QLocalServer::removeServer(socketPath); // left by a process that was killed
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(socketPath)) {
        DiagnosticLogger::warn(
            QStringLiteral("App"), QStringLiteral("Later launches cannot reach this one: ") + m_server.errorString());
        return true;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const bool activate = socket->readLine(64) == kActivate;
                socket->disconnectFromServer();
                if (activate)
                    Q_EMIT activationRequested();
            });
        }
    });
    return true;
}

bool SingleInstance::notifyRunning(int timeoutMs) const
{
    // A short-lived process with no event loop of its own yet: blocking waits are fine here.
    QLocalSocket socket;
    socket.connectToServer(m_folder + QStringLiteral("/instance.socket"));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    return socket.waitForBytesWritten(timeoutMs);
}

} // namespace kestrune
