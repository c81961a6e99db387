#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <chrono>
#include <memory>

class QLocalSocket;

namespace kestrune {

// One Kestrune per user: a lock file and a local socket in the private runtime folder, or, when
// that cannot be used (no runtime folder, and the one in the temporary folder made by another
// user), in a private folder under the user's home. A later launch finds the lock held, asks
// the running one to show a chat window and ends. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // A peer has this long to send its one line before it is cut off.
    static constexpr std::chrono::milliseconds peerTimeout {1000};

    // `folder`: a folder only the user can enter ($XDG_RUNTIME_DIR/kestrune by default); it must
    // be the user's own and closed to everyone else (0700), and the folder holding it the user's
    // and writable by nobody else. `fallback`, under the same rules, is used when `folder` is
    // not (none when empty). Every launch picks the same one, so a later launch finds the first.
    explicit SingleInstance(
        QString folder = defaultFolder(), QString fallback = fallbackFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();
    // In the application-support folder under the user's home.
    static QString fallbackFolder();
    // The folder in use once acquire() has chosen.
    QString folder() const { return m_folder; }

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
    QString m_fallback;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace kestrune
