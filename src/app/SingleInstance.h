#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <chrono>
#include <memory>

class QLocalSocket;

namespace kestrune {

// One Kestrune per user: a lock file and a local socket in the private runtime folder. A
// later launch finds the lock held, asks the running one to show a chat window and ends.
// Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // A peer has this long to send its one line before it is cut off.
    static constexpr std::chrono::milliseconds peerTimeout {1000};

    // `folder`: a folder only the user can enter ($XDG_RUNTIME_DIR/kestrune by default). It and
    // the folder holding it must be the user's own and closed to everyone else (0700).
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // True when this process is now the one instance: it listens for later launches, or, when
    // the folder is not private, runs without the channel (logged as a warning).
    bool acquire();
    // Whether later launches can reach this instance.
    bool hasChannel() const { return m_server.isListening(); }
    // From a later launch: asks the running instance to come forward; true when it answered.
    bool notifyRunning(int timeoutMs = 1500) const;

Q_SIGNALS:
    void activationRequested();

private:
    void serve(QLocalSocket *socket);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace kestrune
