#pragma once

#include "core/FileDescriptor.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QObject>
#include <chrono>

class QLocalSocket;

namespace kestrune {

// One Kestrune per user: a lock file and a local socket in the private runtime folder, or, when
// that cannot be used (no runtime folder, and the one in the temporary folder made by another
// user), in a private folder under the user's home. A later launch finds the lock held, asks
// the running one to show a chat window, and ends once it has answered; one that meets a quit
// waits for its end and runs. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // A peer has this long to send its one line before it is cut off.
    static constexpr std::chrono::milliseconds peerTimeout {1000};
    // How long a launch waits for the running instance's answer, or for a quitting one to end:
    // longer than a quit takes, whatever its commands and servers do.
    static constexpr std::chrono::milliseconds handOverBound {20000};

    enum class Claim {
        Running, // this process is the one instance
        HandedOver, // the running one answered that it comes forward
        Failed, // neither: failure() says why
    };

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
    // The folder in use once claim() has chosen.
    QString folder() const { return m_folder; }

    // Takes the lock and listens for later launches; or, while another live process holds the
    // lock, asks it to come forward and waits for its answer, taking the lock instead should it
    // end meanwhile (it was quitting). Runs without the channel (logged as a warning) when no
    // folder is private. Blocks, `bound` at most: a launch has no event loop yet.
    Claim claim(std::chrono::milliseconds bound = handOverBound);
    // Why the claim failed, in the user's words.
    QString failure() const { return m_failure; }
    // Whether later launches can reach this instance.
    bool hasChannel() const { return m_server.isListening(); }
    // From the start of the quit (it follows the application's aboutToQuit by itself): later
    // launches no longer reach this one, whose event loop no longer answers, and wait for its end.
    void refuseHandOvers();

Q_SIGNALS:
    void activationRequested();

private:
    enum class Lock { Taken, Held, Fault };
    Lock takeLock();
    Lock lockFault(int error);
    enum class Answer { Acknowledged, Unanswered, Unreached };
    Answer askForward(const QDeadlineTimer &deadline) const;
    bool choosePrivateFolder();
    void listen();
    void serve(QLocalSocket *socket);
    QString lockPath() const;
    QString socketPath() const;
    QString socketName(FileDescriptor &folderHandle) const;
    QString unansweredFailure(std::chrono::milliseconds bound) const;

    QString m_folder;
    QString m_fallback;
    QString m_failure;
    FileDescriptor m_lock;
    FileDescriptor m_socketFolder; // names a long socket path while listening, so it outlives m_server
    QLocalServer m_server;
};

} // namespace kestrune
