#pragma once

#include "settings/SetupLogModel.h"
#include "tools/BrowserServicesController.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>

namespace kestrune {

// The Browser pane of the settings window over the browser services: the separate Quillet
// application, the built-in daemon (start, stop and restart with a confirmation, auto-start,
// its log) and the daemon project's set-up with its component checks and live log. While the
// pane is shown (appeared() … disappeared()) the daemon and Quillet are probed at once and then
// every 5 seconds. The daemon and the set-up belong to the controller and outlive the pane.
// Main thread.
class BrowserPaneViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Quillet.
    Q_PROPERTY(bool quilletDetected READ quilletDetected NOTIFY quilletDetectedChanged)
    // The daemon.
    Q_PROPERTY(bool daemonRunning READ daemonRunning NOTIFY daemonChanged)
    Q_PROPERTY(QString daemonStatusText READ daemonStatusText NOTIFY daemonChanged)
    Q_PROPERTY(bool isCheckingHealth READ isCheckingHealth NOTIFY isCheckingHealthChanged)
    Q_PROPERTY(bool showStopConfirm READ showStopConfirm WRITE setShowStopConfirm NOTIFY showStopConfirmChanged)
    Q_PROPERTY(
        bool showRestartConfirm READ showRestartConfirm WRITE setShowRestartConfirm NOTIFY showRestartConfirmChanged)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    // Why the daemon is not running when it cannot run; empty otherwise.
    Q_PROPERTY(QString daemonNotice READ daemonNotice NOTIFY daemonNoticeChanged)
    // The set-up.
    Q_PROPERTY(bool setupSectionVisible READ setupSectionVisible NOTIFY componentsChanged)
    // [{label, present, badge}] in the checklist's order.
    Q_PROPERTY(QVariantList components READ components NOTIFY componentsChanged)
    Q_PROPERTY(bool nodeInstalled READ nodeInstalled NOTIFY componentsChanged)
    Q_PROPERTY(bool chromiumInstalled READ chromiumInstalled NOTIFY componentsChanged)
    Q_PROPERTY(bool setupRunning READ setupRunning NOTIFY setupStateChanged)
    Q_PROPERTY(bool setupFailed READ setupFailed NOTIFY setupStateChanged)
    Q_PROPERTY(QString installButtonText READ installButtonText NOTIFY setupStateChanged)
    Q_PROPERTY(bool showSetupFailedBanner READ showSetupFailedBanner NOTIFY showSetupFailedBannerChanged)
    Q_PROPERTY(SetupLogModel *setupLog READ setupLogModel CONSTANT)

public:
    using UrlOpener = std::function<void(const QUrl &)>;

    static constexpr std::chrono::milliseconds refreshInterval {5000}; // scaled by Delay
    static constexpr quint16 dashboardPort = 3210;

    // Over the application's shared controller.
    explicit BrowserPaneViewModel(QObject *parent = nullptr);
    explicit BrowserPaneViewModel(BrowserServicesController *controller, QObject *parent = nullptr);
    ~BrowserPaneViewModel() override;

    BrowserServicesController *controller() const { return m_controller; }

    bool quilletDetected() const;
    bool daemonRunning() const;
    QString daemonStatusText() const;
    bool isCheckingHealth() const { return m_checkingHealth; }
    bool showStopConfirm() const { return m_showStopConfirm; }
    void setShowStopConfirm(bool show);
    bool showRestartConfirm() const { return m_showRestartConfirm; }
    void setShowRestartConfirm(bool show);
    bool autoStart() const;
    void setAutoStart(bool on);
    QString daemonNotice() const;

    bool setupSectionVisible() const { return m_setupSectionVisible; }
    QVariantList components() const { return m_components; }
    bool nodeInstalled() const { return m_nodeInstalled; }
    bool chromiumInstalled() const { return m_chromiumInstalled; }
    bool setupRunning() const;
    bool setupFailed() const;
    QString installButtonText() const;
    bool showSetupFailedBanner() const { return m_showSetupFailedBanner; }
    SetupLogModel *setupLogModel() { return &m_logModel; }

    bool isShown() const { return m_timer.isActive(); }
    // The dashboard's address, handed to the desktop's opener.
    static QUrl dashboardUrl();
    // Replaces the desktop's URL opener (tests).
    void setUrlOpener(UrlOpener opener) { m_urlOpener = std::move(opener); }

    // The pane came on screen or went away; repeated calls change nothing.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    // "Start", or the stop confirmation when the daemon runs.
    Q_INVOKABLE void startOrStop();
    Q_INVOKABLE void confirmStop();
    Q_INVOKABLE void requestRestart();
    Q_INVOKABLE void confirmRestart();
    // The refresh button: the spinner shows until both probes have ended.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openLog();
    QString logFilePath() const;

    Q_INVOKABLE void install();
    Q_INVOKABLE void cancelSetup();
    Q_INVOKABLE void copyLog();
    QString logText() const;

    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void toggleWindow();

    // Looks at the component files again.
    Q_INVOKABLE void checkComponents();

Q_SIGNALS:
    void quilletDetectedChanged();
    void daemonChanged();
    void isCheckingHealthChanged();
    void showStopConfirmChanged();
    void showRestartConfirmChanged();
    void autoStartChanged();
    void daemonNoticeChanged();
    void componentsChanged();
    void setupStateChanged();
    void showSetupFailedBannerChanged();
    // A refresh ended (both probes answered or gave up).
    void refreshFinished();

private:
    void startRefresh(bool manual);
    void setShowSetupFailedBanner(bool show);
    void setCheckingHealth(bool checking);
    // Detached tasks: they outlive neither the view model's fields nor the controller unseen.
    static QCoro::Task<void> runRefresh(QPointer<BrowserPaneViewModel> self, bool manual);
    static QCoro::Task<void> runInstall(QPointer<BrowserPaneViewModel> self);

    QPointer<BrowserServicesController> m_controller;
    SetupLogModel m_logModel;
    QTimer m_timer;
    bool m_checkingHealth = false;
    bool m_cancelRequested = false;
    bool m_showStopConfirm = false;
    bool m_showRestartConfirm = false;
    bool m_showSetupFailedBanner = false;
    bool m_setupSectionVisible = true;
    bool m_nodeInstalled = false;
    bool m_chromiumInstalled = false;
    bool m_daemonInstalled = true;
    QVariantList m_components;
    UrlOpener m_urlOpener;
};

} // namespace kestrune
