#include "app/SingleInstance.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");

// Made 0700 when missing; otherwise it must already be a folder (not a link) that the user
// owns and nobody else can enter (or, for the folder holding it, write). Another user could
// make the fallback folder in a shared temporary folder first; using it would let them block
// or impersonate the channel. The reason it is not private, or nothing.
QString privateFolderFault(const QString &folder, bool holding)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("it belongs to user %1").arg(st.st_uid);
    if (holding && (st.st_mode & 0022) != 0)
        return QStringLiteral("its mode is %1: others can write in it").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    if (!holding && (st.st_mode & 0777) != 0700)
        return QStringLiteral("its mode is %1, not 700").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return QString();
}

// Why `folder` cannot hold the lock and socket, or nothing.
QString channelFolderFault(const QString &folder, QString *refused)
{
    const QString holding = QFileInfo(folder).absolutePath();
    for (const QString &path : {holding, folder}) {
        const QString fault = privateFolderFault(path, path == holding);
        if (!fault.isEmpty()) {
            *refused = path;
            return fault;
        }
    }
    return QString();
}

} // namespace

SingleInstance::SingleInstance(QString folder, QString fallback, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_fallback(std::move(fallback))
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

QString SingleInstance::fallbackFolder()
{
    return AppConstants::appSupportDirectory() + QStringLiteral("/instance");
}

bool SingleInstance::acquire()
{
    QString refused;
    QString fault = channelFolderFault(m_folder, &refused);
    if (!fault.isEmpty() && !m_fallback.isEmpty()) {
        DiagnosticLogger::warn(QStringLiteral("App"),
            QStringLiteral("The single-instance channel is in %1: %2 is not private (%3)")
                .arg(m_fallback, refused, fault));
        // The home folders above it are the user's; only the application's own folders are made here.
        QDir().mkpath(QFileInfo(QFileInfo(m_fallback).absolutePath()).absolutePath());
        m_folder = m_fallback;
        fault = channelFolderFault(m_folder, &refused);
    }
    if (!fault.isEmpty()) {
        DiagnosticLogger::warn(QStringLiteral("App"),
            QStringLiteral("Running without the single-instance channel: %1 is not private (%2)").arg(refused, fault));
        return true;
    }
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
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
    return true;
}

// A peer says "activate\n" and nothing else: it is cut off at the first byte that differs,
// after the line, or when the line has not come within the time-out. Qt holds at most the
// line's length unread, so a peer cannot make this process buffer anything.
void SingleInstance::serve(QLocalSocket *socket)
{
    socket->setReadBufferSize(kActivate.size());
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto cutOff = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    QTimer::singleShot(peerTimeout, socket, cutOff);
    auto received = std::make_shared<qsizetype>(0);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received, cutOff] {
        if (*received == kActivate.size())
            return; // answered; what follows is not read
        const QByteArray bytes = socket->read(kActivate.size() - *received);
        if (!kActivate.mid(*received).startsWith(bytes))
            return cutOff();
        *received += bytes.size();
        if (*received < kActivate.size())
            return;
        socket->disconnectFromServer();
        Q_EMIT activationRequested();
    });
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
