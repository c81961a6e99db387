#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kestrune::test {

// A PulseAudio server of the test's own, whose default input is a pipe the test writes 16 kHz
// mono 16-bit samples into: a microphone that speaks recordings. Clients of this process reach
// it through PULSE_SERVER, set while the object lives.
class PrivateSoundServer {
public:
    static bool isAvailable();

    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    // Starts the server and waits until it accepts clients; false when it did not come up.
    bool start();
    // Kills the server, as a crash would.
    void kill();
    // The input's pipe: what is written here is what the default input captures.
    QString feedPath() const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QByteArray m_savedServer;
};

} // namespace kestrune::test
