#include "app/SingleInstance.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/PrivateFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestrune {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");
// The running instance's answer, once it has asked for the window.
const QByteArray kAnswer = QByteArrayLiteral("activated\n");
// How often a launch that waits for a quit looks at the lock again.
constexpr std::chrono::milliseconds retryPause {20};

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(deadline.remainingTime(), 0));
}

// The lock file's contents in QLockFile's layout (process id, program, host), as earlier versions
// wrote it: their launches read it to tell a live holder from a killed one. False on a full disk,
// where the lock, the kernel's, holds all the same.
bool writeHolder(int fd)
{
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size();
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

QString SingleInstance::lockPath() const
{
    return m_folder + QStringLiteral("/instance.lock");
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance.socket");
}

// A socket's address holds at most 107 bytes of path: a longer one (a deep $XDG_RUNTIME_DIR) is
// named through a handle on the folder, which /proc names in a few bytes; the socket is made in
// the folder all the same, and the handle must stay open while the name is in use.
QString SingleInstance::socketName(FileDescriptor &folderHandle) const
{
    const QString path = socketPath();
    if (QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path)))
        return path;
    folderHandle.reset(::open(QFile::encodeName(m_folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folderHandle.get() < 0)
        return path; // the name error then says why
    return QStringLiteral("/proc/self/fd/%1/instance.socket").arg(folderHandle.get());
}

bool SingleInstance::choosePrivateFolder()
{
    QString refused;
    QString fault = PrivateFolder::fault(m_folder, &refused);
    if (!fault.isEmpty() && !m_fallback.isEmpty()) {
        DiagnosticLogger::warn(QStringLiteral("App"),
            QStringLiteral("The single-instance channel is in %1: %2 is not private (%3)")
                .arg(m_fallback, refused, fault));
        // The home folders above it are the user's; only the application's own folders are made here.
        QDir().mkpath(QFileInfo(QFileInfo(m_fallback).absolutePath()).absolutePath());
        m_folder = m_fallback;
        fault = PrivateFolder::fault(m_folder, &refused);
    }
    if (!fault.isEmpty()) {
        DiagnosticLogger::warn(QStringLiteral("App"),
            QStringLiteral("Running without the single-instance channel: %1 is not private (%2)").arg(refused, fault));
        return false;
    }
    return true;
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds bound)
{
    if (!choosePrivateFolder())
        return Claim::Running;
    const QDeadlineTimer deadline(bound);
    bool asked = false;
    for (;;) {
        switch (takeLock()) {
        case Lock::Taken:
            listen();
            return Claim::Running;
        case Lock::Fault:
            return Claim::Failed;
        case Lock::Held:
            break;
        }
        // Asked once: one that took the line and closed without an answer is quitting (or does
        // not answer at all), and is waited for rather than asked again.
        if (!asked) {
            const Answer answer = askForward(deadline);
            if (answer == Answer::Acknowledged)
                return Claim::HandedOver;
            asked = answer == Answer::Unanswered;
        }
        if (deadline.hasExpired()) {
            m_failure = unansweredFailure(bound);
            return Claim::Failed;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

// The lock is the kernel's (flock): it is let go of when its holder ends however it ends, the
// same seen from every pid namespace, and it needs no byte of the disk.
SingleInstance::Lock SingleInstance::takeLock()
{
    const QByteArray path = QFile::encodeName(lockPath());
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor fd(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            return lockFault(errno);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Lock::Held : lockFault(errno);
        // An earlier version removed its lock file when it let go: the lock taken must be on the
        // file the name holds now, or another launch takes the new one.
        struct stat held { };
        struct stat named { };
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_ino == named.st_ino
            && held.st_dev == named.st_dev) {
            writeHolder(fd.get());
            m_lock = std::move(fd);
            return Lock::Taken;
        }
    }
    return Lock::Held;
}

SingleInstance::Lock SingleInstance::lockFault(int error)
{
    m_failure = QStringLiteral("Kestrune cannot start: it cannot use its lock file %1 (%2). Check that the folder can "
                               "be written and that its disk has room, then start Kestrune again.")
                    .arg(lockPath(), QString::fromLocal8Bit(std::strerror(error)));
    return Lock::Fault;
}

QString SingleInstance::unansweredFailure(std::chrono::milliseconds bound) const
{
    QFile file(lockPath());
    const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readLine(32).trimmed().toLongLong() : 0;
    const QString holder
        = pid > 0 ? QStringLiteral("another Kestrune (process %1)").arg(pid) : QStringLiteral("another Kestrune");
    return QStringLiteral("Kestrune cannot start: %1 holds its lock file %2 but has not answered within %3 seconds: "
                          "it may still be starting, or it hangs. Wait for it, or end that process, then start "
                          "Kestrune again.")
        .arg(holder, lockPath())
        .arg(double(bound.count()) / 1000.0);
}

// A short-lived process with no event loop of its own yet: blocking waits are fine here.
SingleInstance::Answer SingleInstance::askForward(const QDeadlineTimer &deadline) const
{
    FileDescriptor folderHandle;
    QLocalSocket socket;
    socket.connectToServer(socketName(folderHandle));
    if (!socket.waitForConnected(remainingMs(deadline)))
        return Answer::Unreached;
    socket.write(kActivate);
    QByteArray answer;
    while (answer.size() < kAnswer.size()
        && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(remainingMs(deadline))))
        answer += socket.read(kAnswer.size() - answer.size());
    return answer == kAnswer ? Answer::Acknowledged : Answer::Unanswered;
}

void SingleInstance::listen()
{
    const QString name = socketName(m_socketFolder);
    QLocalServer::removeServer(name); // left by a process that was killed
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(name)) {
        DiagnosticLogger::warn(
            QStringLiteral("App"), QStringLiteral("Later launches cannot reach this one: ") + m_server.errorString());
        return;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
    // Before anything the quit does: its steps hold the event loop.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &SingleInstance::refuseHandOvers);
}

void SingleInstance::refuseHandOvers()
{
    // Closed, the socket is gone: a later launch finds the lock held and nobody to ask, and
    // waits for it to be let go of. A launch halfway through its line is cut off and waits too.
    m_server.close();
    for (QLocalSocket *socket : m_server.findChildren<QLocalSocket *>())
        socket->abort();
}

// A peer says "activate\n" and nothing else: it is cut off at the first byte that differs,
// after the line, or when the line has not come within the time-out. Qt holds at most the
// line's length unread, so a peer cannot make this process buffer anything. Once the window has
// been asked for, the peer is answered.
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
        Q_EMIT activationRequested();
        socket->write(kAnswer);
        socket->disconnectFromServer();
    });
}

} // namespace kestrune
