/*
 * Runs a pulseaudio process out of a temporary directory and points this process's PULSE_SERVER at
 * it. start() writes the module script, launches the server on it and changes the variable only
 * once the socket exists. The constructor saves the old value and the destructor puts it back
 * after ending the process, so an object has to be constructed before anything else changes
 * PULSE_SERVER.
 */
#include "support/PrivateSoundServer.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrune::test {

bool PrivateSoundServer::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
}

PrivateSoundServer::PrivateSoundServer()
    : m_savedServer(qgetenv("PULSE_SERVER"))
{
}

PrivateSoundServer::~PrivateSoundServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    // qgetenv() gives an empty value for an unset variable too, so a variable that was set but
    // empty ends up unset.
    if (m_savedServer.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_savedServer);
}

void PrivateSoundServer::kill()
{
    m_server.kill();
    m_server.waitForFinished(5000);
}

QString PrivateSoundServer::feedPath() const
{
    return m_dir.filePath(QStringLiteral("feed"));
}

bool PrivateSoundServer::start()
{
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    const QString script = m_dir.filePath(QStringLiteral("server.pa"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                              "load-module module-pipe-source source_name=feed file=%2 format=s16le rate=16000 "
                              "channels=1\n"
                              "load-module module-null-sink sink_name=silent\n"
                              "set-default-source feed\n")
                   .arg(socket, feedPath())
                   .toUtf8());
    // Closing flushes the script to disk before the server is started on it.
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child gets these two values, which keep its runtime and home files in the temporary
    // directory.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("-F"), script, QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
            QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error")});
    // The second condition ends the wait early when the server exits at once, instead of sitting
    // out the 20 seconds.
    if (!waitUntil([&] { return QFileInfo::exists(socket) || m_server.state() == QProcess::NotRunning; }, 20000))
        return false;
    if (m_server.state() == QProcess::NotRunning)
        return false;
    qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(socket));
    return true;
}

} // namespace kestrune::test
