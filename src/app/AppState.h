#pragma once

#include "persistence/SessionManager.h"
#include "persistence/SessionResumer.h"
#include "tools/BrowserServicesController.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;

// What the whole application agrees on: the session manager, the browser services, the
// provider and model that new chats use with whether that provider has its API key, how many
// chat runs stream now, and the runs an earlier process left unfinished. The provider and
// model choice persists in the settings `selectedProvider` and `selectedModel`, and follows
// them when another writer changes them. Main thread.
class AppState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrune::SessionManager *sessionManager READ sessionManager CONSTANT)
    Q_PROPERTY(kestrune::BrowserServicesController *browserServices READ browserServices CONSTANT)
    Q_PROPERTY(
        QString selectedProviderId READ selectedProviderId WRITE setSelectedProviderId NOTIFY selectedProviderIdChanged)
    Q_PROPERTY(QString selectedModelId READ selectedModelId WRITE setSelectedModelId NOTIFY selectedModelIdChanged)
    Q_PROPERTY(bool isChatWindowOpen READ isChatWindowOpen WRITE setChatWindowOpen NOTIFY isChatWindowOpenChanged)
    Q_PROPERTY(int activeStreamingCount READ activeStreamingCount WRITE setActiveStreamingCount NOTIFY
            activeStreamingCountChanged)
    Q_PROPERTY(QList<kestrune::InterruptedSession> interruptedSessions READ interruptedSessions WRITE
            setInterruptedSessions NOTIFY interruptedSessionsChanged)
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey WRITE setHasAPIKey NOTIFY hasAPIKeyChanged)
    Q_PROPERTY(QString databaseWarning READ databaseWarning NOTIFY databaseWarningChanged)

public:
    // The one instance, over AppDatabase::shared(); made on first use, from the main thread.
    static AppState &shared();

    // Reads the provider and model from the settings, cleans a stored model id of blanks and
    // looks the provider's key up in the keychain. Tests make their own over a test database.
    explicit AppState(std::shared_ptr<AppDatabase> database, QObject *parent = nullptr);
    ~AppState() override;

    SessionManager *sessionManager() const { return m_sessionManager; }
    BrowserServicesController *browserServices() const { return m_browserServices; }

    QString selectedProviderId() const { return m_selectedProviderId; }
    // A different id is written to the settings, brings its provider's default model and
    // refreshes the key status; the same id changes nothing.
    void setSelectedProviderId(const QString &providerId);
    QString selectedModelId() const { return m_selectedModelId; }
    // Always written to the settings; observers hear only of a change.
    void setSelectedModelId(const QString &modelId);

    bool isChatWindowOpen() const { return m_isChatWindowOpen; }
    void setChatWindowOpen(bool open);
    int activeStreamingCount() const { return m_activeStreamingCount; }
    void setActiveStreamingCount(int count);
    const QList<InterruptedSession> &interruptedSessions() const { return m_interruptedSessions; }
    void setInterruptedSessions(const QList<InterruptedSession> &sessions);
    bool hasAPIKey() const { return m_hasAPIKey; }
    void setHasAPIKey(bool hasKey);

    // The sentence telling the user that their data is in the recovery database, or that
    // damage was found in the database while running; empty normally.
    QString databaseWarning() const { return m_databaseWarning; }
    void setDatabaseWarning(const QString &warning);

    // The quit path: stops the browser daemon and hides the browser window. Ends once the
    // daemon's whole process group is gone, so that the daemon never outlives the application.
    QCoro::Task<void> stopServices();

    // Recomputes hasAPIKey for the selected provider: true for a provider that needs no key,
    // false for an unknown one, at once; otherwise whether its keychain account holds a
    // non-empty key, read off the main thread and set when the answer comes (an answer for a
    // provider chosen before the latest refresh is dropped).
    Q_INVOKABLE void refreshAPIKeyStatus();
    // Whether the keyring answer of the latest refresh is still to come.
    bool isKeyStatusPending() const { return m_keyStatusPending; }

    // What the application knows of a provider id (exact, case-sensitive); nothing for an
    // unknown id.
    static std::optional<QString> defaultModel(const QString &providerId);
    // The keychain account of the provider's key; nothing for a provider that needs none and
    // for an unknown id.
    static std::optional<QString> keychainAccount(const QString &providerId);
    static bool needsNoKey(const QString &providerId);

    static constexpr const char *defaultProviderId = "anthropic";
    static constexpr const char *defaultModelId = "claude-sonnet-4-6";

Q_SIGNALS:
    void selectedProviderIdChanged();
    void selectedModelIdChanged();
    void isChatWindowOpenChanged();
    void activeStreamingCountChanged();
    void interruptedSessionsChanged();
    void hasAPIKeyChanged();
    void databaseWarningChanged();

private:
    QCoro::Task<> readKeyStatus(QString account, quint64 generation);
    void writeSelection(const QString &key, const QString &value);
    // Re-reads the provider and model after a write to the settings made without our setters;
    // writes nothing back.
    void followStoredSelection(const QString &key);

    SessionManager *m_sessionManager = nullptr;
    BrowserServicesController *m_browserServices = nullptr;
    QString m_selectedProviderId;
    QString m_selectedModelId;
    bool m_isChatWindowOpen = false;
    int m_activeStreamingCount = 0;
    QList<InterruptedSession> m_interruptedSessions;
    bool m_hasAPIKey = false;
    quint64 m_keyStatusGeneration = 0;
    bool m_keyStatusPending = false;
    bool m_writingSelection = false;
    QString m_databaseWarning;
};

} // namespace kestrune
