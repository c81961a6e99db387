#pragma once

#include "onboarding/PermissionProbe.h"
#include "persistence/UserProfileStore.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace kestrune {

class AppState;

// The first-run wizard: welcome, about you, provider and key, permissions, ready. Holds every
// rule the five pages follow; the pages only lay out and bind. The step is stored in
// `onboardingCurrentStep` at each change so that an unfinished wizard reopens where it was;
// everything else starts afresh with each wizard. Main thread.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int currentStep READ currentStep WRITE setCurrentStep NOTIFY currentStepChanged)
    Q_PROPERTY(int totalSteps READ totalSteps CONSTANT)
    Q_PROPERTY(int contentStep READ contentStep NOTIFY currentStepChanged)
    Q_PROPERTY(QString stepName READ stepName NOTIFY currentStepChanged)
    Q_PROPERTY(QString stepIndicatorLabel READ stepIndicatorLabel NOTIFY currentStepChanged)
    Q_PROPERTY(bool backVisible READ backVisible NOTIFY currentStepChanged)
    Q_PROPERTY(QString mainButtonTitle READ mainButtonTitle NOTIFY footerChanged)
    Q_PROPERTY(QString footerHint READ footerHint NOTIFY footerChanged)
    // What a provider without a key will use: its server's address.
    Q_PROPERTY(QString localServerNote READ localServerNote NOTIFY footerChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY profileChanged)
    Q_PROPERTY(QString userRole READ userRole WRITE setUserRole NOTIFY profileChanged)
    Q_PROPERTY(QString userContext READ userContext WRITE setUserContext NOTIFY profileChanged)
    Q_PROPERTY(QString finishTitle READ finishTitle NOTIFY profileChanged)
    // Where Kestrune is once the wizard closes: the tray, or its own window without one.
    Q_PROPERTY(QString finishSubtitle READ finishSubtitle NOTIFY currentStepChanged)

    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    Q_PROPERTY(QString selectedProvider READ selectedProvider WRITE setSelectedProvider NOTIFY keyFormChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY keyFormChanged)
    Q_PROPERTY(bool showKey READ showKey WRITE setShowKey NOTIFY keyFormChanged)
    Q_PROPERTY(KeyStatus keyStatus READ keyStatus NOTIFY keyFormChanged)
    Q_PROPERTY(bool needsKey READ needsKey NOTIFY keyFormChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY keyFormChanged)
    Q_PROPERTY(bool saving READ isSaving NOTIFY keyFormChanged)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY keyFormChanged)
    Q_PROPERTY(QString keyHint READ keyHint NOTIFY keyFormChanged)
    Q_PROPERTY(QString keyPageLabel READ keyPageLabel NOTIFY keyFormChanged)
    Q_PROPERTY(QUrl keyPageUrl READ keyPageUrl NOTIFY keyFormChanged)

    Q_PROPERTY(QVariantList permissions READ permissions NOTIFY permissionsChanged)

public:
    // Saved: the key is in the keyring. Invalid: the key has the wrong form. Failed: the keyring
    // refused it.
    enum class KeyStatus { Empty, Invalid, Saved, Failed };
    Q_ENUM(KeyStatus)

    static constexpr int totalStepCount = 5;
    static constexpr int permissionsStep = 3;

    // Reads the stored step and checks the permissions once. A wizard opened again (after a
    // reset) shows what is in force: the stored profile and the selected provider, with its
    // key saved when it has one. `appState` outlives the wizard.
    OnboardingViewModel(AppState *appState, std::unique_ptr<PermissionProbe> probe, QObject *parent = nullptr);
    ~OnboardingViewModel() override;

    int currentStep() const { return m_currentStep; }
    void setCurrentStep(int step);
    int totalSteps() const { return totalStepCount; }
    // The page shown: a stored step outside 0 to 4 shows the welcome page.
    int contentStep() const;
    QString stepName() const;
    QString stepIndicatorLabel() const;
    bool backVisible() const { return m_currentStep >= 1; }
    QString mainButtonTitle() const;
    QString footerHint() const;
    QString localServerNote() const;
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    QString userName() const { return m_userName; }
    void setUserName(const QString &name);
    QString userRole() const { return m_userRole; }
    void setUserRole(const QString &role);
    QString userContext() const { return m_userContext; }
    void setUserContext(const QString &context);
    QString finishTitle() const;
    QString finishSubtitle() const;
    // Whether a system tray shows Kestrune's icon; QSystemTrayIcon's answer unless replaced.
    void setTrayProbe(std::function<bool()> probe) { m_trayShown = std::move(probe); }

    static QVariantList providers();
    QString selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(const QString &providerId);
    QString apiKey() const { return m_apiKey; }
    void setApiKey(const QString &key);
    bool showKey() const { return m_showKey; }
    void setShowKey(bool show);
    KeyStatus keyStatus() const { return m_keyStatus; }
    bool needsKey() const;
    bool canSave() const;
    bool isSaving() const { return m_saving; }
    QString keyPlaceholder() const;
    QString keyHint() const;
    QString keyPageLabel() const;
    QUrl keyPageUrl() const;

    // One entry per permission row: {symbol, title, description, granted, note, feedback}.
    QVariantList permissions() const;
    bool isGranted(PermissionProbe::Permission permission) const;

    // The key as it will be checked and stored: without white space at either end.
    static QString cleanedKey(const QString &key);

    // The arrows: one step back or forward, never past the ends; the right arrow never completes.
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    // The footer's main button (and Ctrl+Return).
    Q_INVOKABLE void pressMainButton();
    // Writes the profile and moves it into the memory store at once, so the first session's
    // prompt holds it; selects Ollama when it was chosen, stores step 0 and
    // `onboardingComplete`, then posts `onboardingComplete`.
    Q_INVOKABLE void complete();
    Q_INVOKABLE void refreshPermissions();
    // The row's Grant button: opens where the permission is granted, then checks again.
    Q_INVOKABLE void grantPermission(int row);
    // The Save button; the key-status properties report the outcome.
    Q_INVOKABLE void save();
    Q_INVOKABLE void openKeyPage();

    // Checks the key's form, stores it in the keyring off the main thread and selects the
    // provider with a model of its family.
    QCoro::Task<> saveApiKey();

Q_SIGNALS:
    void currentStepChanged();
    void footerChanged();
    void reduceMotionChanged();
    void profileChanged();
    void keyFormChanged();
    void permissionsChanged();

private:
    UserProfile profile() const { return {m_userName, m_userRole, m_userContext}; }
    // The answers into memory.md (see UserProfileStore); a failure is logged.
    void writeUserProfile();
    // The answers into the stored memory holding the profile; false when none does.
    bool updateStoredProfile();
    void setKeyStatus(KeyStatus status, const QString &failure = {});
    void readReduceMotion();

    QPointer<AppState> m_appState;
    std::unique_ptr<PermissionProbe> m_probe;
    std::function<bool()> m_trayShown;
    int m_currentStep = 0;
    bool m_reduceMotion = false;
    QString m_userName;
    QString m_userRole;
    QString m_userContext;
    QString m_selectedProvider = QStringLiteral("anthropic");
    QString m_apiKey;
    bool m_showKey = false;
    KeyStatus m_keyStatus = KeyStatus::Empty;
    QString m_failure;
    bool m_saving = false;
    bool m_accessibilityGranted = false;
    bool m_fullDiskAccessGranted = false;
    bool m_microphoneGranted = false;
    QHash<int, QString> m_grantFeedback; // per row: what the last Grant could not do
    QTimer m_permissionTimer;
};

} // namespace kestrune
