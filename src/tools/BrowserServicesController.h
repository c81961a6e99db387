#pragma once

#include "core/CancellationToken.h"
#include "process/NodeService.h"
#include "tools/BrowserDaemonSetup.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <optional>

namespace kestrune {

// The application's handle on its two browser back ends: the built-in browser daemon, run as
// a NodeService from the browser project folder, and the separate Quillet application on
// port 8765, which is probed and whose window is toggled. It also sets the daemon project up.
// Building it starts nothing and sends nothing. Main thread only.
class BrowserServicesController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible WRITE setVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(QString currentURL READ currentURL NOTIFY currentURLChanged)
    Q_PROPERTY(kestrune::NodeService *daemon READ daemon CONSTANT)
    Q_PROPERTY(bool quilletDetected READ quilletDetected NOTIFY quilletDetectedChanged)
    Q_PROPERTY(bool setupRunning READ setupRunning NOTIFY setupRunningChanged)
    Q_PROPERTY(QStringList setupLog READ setupLog NOTIFY setupLogChanged)
    Q_PROPERTY(bool setupFailed READ setupFailed NOTIFY setupFailedChanged)
public:
    struct Config {
        QString quilletBaseURL; // Quillet's address, without a trailing slash
        QString quilletHealthURL;
        quint16 daemonPort = 8766;
        QString daemonHealthURL;
        std::chrono::milliseconds restartPause {1500}; // scaled by Delay, as are the time-outs
        std::chrono::milliseconds quilletProbeTimeout {2000};
        std::chrono::milliseconds toggleTimeout {60000};
        QString procNetDirectory = QStringLiteral("/proc/net");
        BrowserDaemonSetup::Config setup;

        // 8765 and 8766 on 127.0.0.1.
        static Config standard();
        // The same with other ports (tests).
        static Config onPorts(quint16 quilletPort, quint16 daemonPort);
    };

    // Most lines a set-up log keeps; later command output is left out.
    static constexpr qsizetype maxSetupLogLines = 10000;

    explicit BrowserServicesController(QObject *parent = nullptr);
    explicit BrowserServicesController(Config config, QObject *parent = nullptr);
    // Cancels a running set-up; the daemon is not stopped here (the application does that).
    ~BrowserServicesController() override;

    // The daemon's service description: node runs browser-daemon/dist/index.js of the project
    // folder with the port and a fresh secret token in its environment.
    static NodeServiceConfig daemonServiceConfig(const Config &config);

    const Config &config() const { return m_config; }
    bool isVisible() const { return m_isVisible; }
    void setVisible(bool visible);
    QString currentURL() const { return m_currentURL; }
    NodeService *daemon() const { return m_daemon; }
    bool quilletDetected() const { return m_quilletDetected; }
    bool setupRunning() const { return m_setupRunning; }
    QStringList setupLog() const { return m_setupLog; }
    bool setupFailed() const { return m_setupFailed; }

    // Stops the daemon at once and starts it again after a short pause, with the project
    // folder of that moment.
    Q_INVOKABLE void restartDaemon();
    // Probes Quillet's /health; any change of quilletDetected makes the browser tool look for
    // its server afresh.
    QCoro::Task<void> checkQuilletConnection(CancellationToken cancel = {});
    // Asks Quillet to show or hide its window; returns isVisible as it is afterwards.
    QCoro::Task<bool> toggleWindow();

    // Copies the shipped project into the project folder when that is missing or empty,
    // installs its pinned dependencies, builds it, checks for Chromium, then starts the daemon.
    // Progress goes to setupLog line by line. A request while one runs is ignored.
    QCoro::Task<void> runSetup();
    // Ends a running set-up and the command it runs.
    Q_INVOKABLE void cancelSetup();
    // Dependencies installed, daemon built, Chromium present.
    Q_INVOKABLE bool setupStatus() const;
    // What the daemon lacks to run, in the order the set-up provides it ("Node.js",
    // "dependencies", "daemon build", "Chromium"); empty when it is installed.
    QStringList missingDaemonParts() const;
    bool daemonInstalled() const { return missingDaemonParts().isEmpty(); }
    // The launch's start: the daemon is started only when it is installed; otherwise nothing
    // runs and one line says what is missing.
    void startDaemonIfInstalled();
    // Where the set-up looks for node and npm.
    QStringList nodeFolders() const;

    static std::optional<QString> findNodeTool(const QString &name);
    static QString nvmDefaultVersion();

Q_SIGNALS:
    void isVisibleChanged();
    void currentURLChanged();
    void quilletDetectedChanged();
    void setupRunningChanged();
    void setupLogChanged();
    // The same changes one at a time, for a view that keeps its own rows instead of re-reading
    // the whole list: a line added at the end, and the log emptied when a run starts.
    void setupLineAppended(const QString &line);
    void setupLogCleared();
    void setupFailedChanged();

private:
    void setQuilletDetected(bool detected);
    void setSetupRunning(bool running);
    void setSetupFailed(bool failed);
    void clearSetupLog();
    void appendSetupLine(const QString &line);
    void appendSetupOutput(const QString &line);
    void endSetup(bool failed);
    // The set-up's pieces (runSetup): the project copied where none is or where a kill cut a
    // copy short (false, with the log saying why, when the copy failed); the log's lines for a
    // step that did not succeed.
    [[nodiscard]] bool placeProject(const QString &projectDir);
    void logStepEnd(const BrowserDaemonSetup::Step &step, BrowserDaemonSetup::Outcome outcome);

    const Config m_config;
    bool m_isVisible = false;
    QString m_currentURL;
    NodeService *m_daemon = nullptr;
    bool m_quilletDetected = false;
    bool m_setupRunning = false;
    QStringList m_setupLog;
    bool m_setupFailed = false;
    CancellationToken m_setupCancel;
    // Cancelled when the controller goes: a pending restart ends with it.
    CancellationToken m_lifetime;
};

} // namespace kestrune
