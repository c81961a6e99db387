#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <memory>

namespace kestrune {

// One Kestrune per user: a lock file and a local socket in the private runtime folder. A
// later launch finds the lock held, asks the running one to show a chat window and ends.
// Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: a folder only the user can enter ($XDG_RUNTIME_DIR/kestrune by default).
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // True when this process is now the one instance and listens for later launches.
    bool acquire();
    // From a later launch: asks the running instance to come forward; true when it answered.
    bool notifyRunning(int timeoutMs = 1500) const;

Q_SIGNALS:
    void activationRequested();

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace kestrune
