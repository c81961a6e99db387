#pragma once

#include "app/UpdateChecker.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;
class AppState;

// The menu-bar window's state and actions: new chat, the five latest conversations, a tip,
// the other windows, the settings, the update check with its 15-second time-out and alert,
// and a confirmed quit. Other windows are asked for through the NotificationCenter. Main
// thread. The view calls appeared() and disappeared() as it comes on and leaves the screen.
class MenuBarViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // Each read asks the session manager afresh: [{id, title, updatedAt}], newest first.
    Q_PROPERTY(QVariantList recentSessions READ recentSessions NOTIFY recentSessionsChanged)
    Q_PROPERTY(bool showRecentChats READ showRecentChats WRITE setShowRecentChats NOTIFY showRecentChatsChanged)
    Q_PROPERTY(bool tipVisible READ tipVisible NOTIFY tipChanged)
    Q_PROPERTY(QString tipText READ tipText NOTIFY tipChanged)
    Q_PROPERTY(bool checking READ isChecking NOTIFY updateStateChanged)
    Q_PROPERTY(QString updateRowTitle READ updateRowTitle NOTIFY updateStateChanged)
    Q_PROPERTY(QString updateRowIcon READ updateRowIcon NOTIFY updateStateChanged)
    Q_PROPERTY(bool showUpdateAlert READ showUpdateAlert NOTIFY showUpdateAlertChanged)
    Q_PROPERTY(QString updateAlertTitle READ updateAlertTitle NOTIFY updateStateChanged)
    Q_PROPERTY(QString updateAlertMessage READ updateAlertMessage NOTIFY updateStateChanged)
    Q_PROPERTY(bool updateAlertOffersDownload READ updateAlertOffersDownload NOTIFY updateStateChanged)
    Q_PROPERTY(bool updateAlertIsFailure READ updateAlertIsFailure NOTIFY updateStateChanged)
    Q_PROPERTY(bool showQuitConfirmation READ showQuitConfirmation NOTIFY showQuitConfirmationChanged)
    Q_PROPERTY(QString quitMessage READ quitMessage CONSTANT)
    Q_PROPERTY(QString quitInformativeText READ quitInformativeText NOTIFY showQuitConfirmationChanged)

public:
    // A tip's text for whether a key is present and how many conversations are stored;
    // nothing hides the tip row.
    using TipSource = std::function<std::optional<QString>(bool hasAPIKey, qint64 conversationCount)>;

    static const QString timeoutText;
    static constexpr int recentLimit = 5;

    MenuBarViewModel(
        AppState *appState, std::shared_ptr<AppDatabase> database, UpdateChecker *checker, QObject *parent = nullptr);

    void setTipSource(TipSource source) { m_tipSource = std::move(source); }
    // Opens the settings window (or brings it to the front); filled in by the application.
    void setSettingsOpener(std::function<void()> opener) { m_settingsOpener = std::move(opener); }
    // What "Quit" does; QCoreApplication::quit() unless replaced.
    void setQuitAction(std::function<void()> quit) { m_quitAction = std::move(quit); }

    QVariantList recentSessions() const;
    bool showRecentChats() const { return m_showRecentChats; }
    void setShowRecentChats(bool show);
    bool tipVisible() const;
    QString tipText() const { return m_tip.value_or(QString()); }
    bool isChecking() const { return m_checker->isChecking(); }
    QString updateRowTitle() const;
    QString updateRowIcon() const;
    bool showUpdateAlert() const { return m_showUpdateAlert; }
    QString updateAlertTitle() const { return alertTitle(m_checker->state()); }
    QString updateAlertMessage() const { return alertMessage(m_checker->state(), UpdateChecker::currentVersion()); }
    bool updateAlertOffersDownload() const;
    bool updateAlertIsFailure() const { return m_checker->state().kind == UpdateCheckState::Kind::Error; }
    bool showQuitConfirmation() const { return m_showQuitConfirmation; }
    QString quitMessage() const { return QStringLiteral("Quit Kestrune?"); }
    QString quitInformativeText() const { return quitText(m_quitActiveCount); }
    bool updateTimeoutPending() const { return m_updateTimeout.isActive(); }

    static QString alertTitle(const UpdateCheckState &state);
    static QString alertMessage(const UpdateCheckState &state, const QString &currentVersion);
    static QString quitText(int activeStreams);

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void newChat();
    Q_INVOKABLE void openSession(const QString &id);
    Q_INVOKABLE void openScheduledTasks();
    Q_INVOKABLE void openActivity();
    Q_INVOKABLE void openDiagnosticCentre();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void download();
    Q_INVOKABLE void closeUpdateAlert();
    Q_INVOKABLE void confirmQuit();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void cancelQuit();
    // The menu window asked for by its key from any window of the application.
    Q_INVOKABLE void openMenu() { Q_EMIT menuRequested(); }

Q_SIGNALS:
    void menuRequested();
    void recentSessionsChanged();
    void showRecentChatsChanged();
    void tipChanged();
    void updateStateChanged();
    void showUpdateAlertChanged();
    void showQuitConfirmationChanged();

private:
    void updateCheckTimedOut();
    void setShowUpdateAlert(bool show);
    qint64 storedConversationCount() const;

    QPointer<AppState> m_appState;
    std::shared_ptr<AppDatabase> m_database;
    QPointer<UpdateChecker> m_checker;
    TipSource m_tipSource;
    std::function<void()> m_settingsOpener;
    std::function<void()> m_quitAction;
    bool m_showRecentChats = false;
    std::optional<QString> m_tip;
    bool m_showUpdateAlert = false;
    QTimer m_updateTimeout;
    bool m_showQuitConfirmation = false;
    int m_quitActiveCount = 0;
};

} // namespace kestrune
