#pragma once

#include "process/NodeServiceConfig.h"
#include "process/ProcessTree.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <vector>

class QProcess;

namespace kestrune {

// One Node.js script run as a child of the application: `node` with the configured arguments
// and environment, its output in a log file, its state in observable properties, and an HTTP
// health probe. It does not supervise the child: an exited child is reported, not restarted.
// Main thread only.
class NodeService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(qint64 processId READ processId NOTIFY processChanged)
    Q_PROPERTY(QString nodePath READ nodePath CONSTANT)
public:
    // The supervisor's grace between its SIGTERM to the child's tree and the kill.
    static constexpr std::chrono::milliseconds stopGrace {3000};
    static constexpr std::chrono::milliseconds healthTimeout {3000};
    // How much of its log an unexpected end reports: the last lines, within the last bytes.
    static constexpr int endReportLines = 5;
    static constexpr qint64 endReportBytes = 4096;

    explicit NodeService(NodeServiceConfig config, QObject *parent = nullptr);
    // Ends every child still held or stopping before it returns, without the event loop (see
    // finishStopping()).
    ~NodeService() override;

    const NodeServiceConfig &config() const { return m_config; }
    bool isRunning() const { return m_isRunning; }
    QString statusText() const { return m_statusText; }
    bool hasProcess() const { return m_process != nullptr; }
    // The held child's process id, which is also its process group's; 0 when none is held.
    qint64 processId() const;
    QString nodePath() const { return m_nodePath; }
    // The node found at construction; tests run another program or a missing one.
    void setNodePath(const QString &path) { m_nodePath = path; }

    // ~/.quillet/logs, and this service's log in it.
    static QString logDirectory();
    QString logFilePath() const;

    // Launches the child unless one is held. Relative file arguments are resolved against
    // `projectDir`. The log file is truncated (created with mode 0600) at every start.
    Q_INVOKABLE void start(const QString &projectDir);
    // Has the held child's supervisor end its whole tree (killed after stopGrace) and shows the
    // service stopped at once. The task ends once every stopped tree is gone and its
    // supervisor reaped; a caller that need not wait may drop it. Destroying the service ends
    // it too.
    QCoro::Task<void> stop();
    // True while a stopped child's tree has not ended yet.
    bool isStopping() const { return !m_stopping.isEmpty(); }
    // For the quit, when the event loop will not run again: waits in place for every stopped
    // child's tree to end. Bounded by stopGrace plus ProcessTree's lastResortDelay and
    // killedWait.
    void finishStopping();
    // "running" only when the health address answers 200 from a loopback server of the
    // current user; a failure while the service is believed running shows "unreachable".
    QCoro::Task<void> checkHealth();

    // "-x" and "/abs" stay; anything else becomes projectDir + "/" + argument.
    static QStringList resolveArguments(const QStringList &nodeArgs, const QString &projectDir);

Q_SIGNALS:
    void isRunningChanged();
    void statusTextChanged();
    void processChanged();

private:
    void setRunning(bool running);
    void setStatusText(const QString &text);
    void setProcess(QProcess *process);
    void launchFailed(const QString &description, const QString &details);
    void childEnded(QProcess *child);
    // Logs why the current child ended without being stopped, with the last lines it wrote.
    void reportUnexpectedEnd(const QProcess &child) const;
    QString lastLoggedLines() const;
    void childFailedToStart(QProcess *child);
    int openLogFile() const;

    // Resumes a stop() once nothing is stopping any more.
    struct StopAwaiter {
        NodeService *service;
        bool await_ready() const noexcept { return service->m_stopping.isEmpty(); }
        void await_suspend(std::coroutine_handle<> waiter) { service->m_stopWaiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
    void resumeStopWaiters();

    const NodeServiceConfig m_config;
    QString m_nodePath;
    bool m_isRunning = false;
    QString m_statusText;
    QProcess *m_process = nullptr;
    // Stopped children whose trees have not ended yet: apart from the current child, and
    // never lost.
    ProcessTree::StoppingTrees m_stopping;
    std::vector<std::coroutine_handle<>> m_stopWaiters;
    bool m_runningBeforeLaunch = false;
    // Counts starts and stops, so that a probe sent before one does not overwrite its state.
    quint64 m_generation = 0;
};

} // namespace kestrune
