#include "app/AppState.h"

#include "app/DatabaseWarnings.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/ThreadPoolTask.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"

#include <QPointer>
#include <utility>

namespace kestrune {

namespace {

const QString kProviderKey = SettingsKeys::selectedProvider;
const QString kModelKey = SettingsKeys::selectedModel;

struct ProviderInfo {
    const char16_t *id;
    const char16_t *defaultModel;
    bool needsKey;
};

// The keychain account of a provider that needs a key is its id followed by "_api_key".
constexpr ProviderInfo kProviders[] = {
    {u"anthropic", u"claude-sonnet-4-6", true},
    {u"openai", u"gpt-4.1", true},
    {u"gemini", u"gemini-2.5-flash", true},
    {u"groq", u"llama-3.3-70b-versatile", true},
    {u"xai", u"grok-3-mini", true},
    {u"mistral", u"mistral-large-latest", true},
    {u"deepseek", u"deepseek-chat", true},
    {u"qwen", u"qwen-plus", true},
    {u"fireworks", u"accounts/fireworks/models/llama-v3p3-70b-instruct", true},
    {u"ollama", u"llama3", false},
    {u"zunfa", u"apple-foundationmodel", false},
};

const ProviderInfo *findProvider(const QString &providerId)
{
    for (const ProviderInfo &info : kProviders) {
        if (providerId == QStringView(info.id))
            return &info;
    }
    return nullptr;
}

} // namespace

AppState &AppState::shared()
{
    // Never destroyed: windows and tasks may still reach it while the process winds down.
    static AppState *instance = new AppState(AppDatabase::shared());
    return *instance;
}

AppState::AppState(std::shared_ptr<AppDatabase> database, QObject *parent)
    : QObject(parent)
    , m_databaseWarning(database ? DatabaseWarnings::atLaunch(*database) : QString())
{
    m_sessionManager = new SessionManager(database, this);
    m_browserServices = new BrowserServicesController(this);

    UserSettings &settings = UserSettings::instance();
    m_selectedProviderId = settings.string(kProviderKey, QString::fromLatin1(defaultProviderId));
    m_selectedModelId = settings.string(kModelKey, QString::fromLatin1(defaultModelId));

    // A model id stored with blanks (an older form) holds hyphens from now on.
    if (std::optional<QString> stored = settings.optionalString(kModelKey); stored && stored->contains(u' ')) {
        const QString cleaned = QString(*stored).replace(u' ', u'-');
        settings.setValue(kModelKey, cleaned);
        setSelectedModelId(cleaned);
    }
    refreshAPIKeyStatus();

    // Another writer (the chat window's model picker) stores its choice straight into the
    // settings; follow it, so every window shows the provider and model new requests use.
    connect(&settings, &UserSettings::changed, this, &AppState::followStoredSelection);
}

AppState::~AppState() = default;

std::optional<QString> AppState::defaultModel(const QString &providerId)
{
    if (const ProviderInfo *info = findProvider(providerId))
        return QString::fromUtf16(info->defaultModel);
    return std::nullopt;
}

std::optional<QString> AppState::keychainAccount(const QString &providerId)
{
    const ProviderInfo *info = findProvider(providerId);
    if (!info || !info->needsKey)
        return std::nullopt;
    return KeychainHelper::providerAccount(providerId);
}

bool AppState::needsNoKey(const QString &providerId)
{
    const ProviderInfo *info = findProvider(providerId);
    return info && !info->needsKey;
}

void AppState::setSelectedProviderId(const QString &providerId)
{
    if (providerId == m_selectedProviderId)
        return;
    m_selectedProviderId = providerId;
    Q_EMIT selectedProviderIdChanged();
    writeSelection(kProviderKey, providerId);
    if (const std::optional<QString> model = defaultModel(providerId))
        setSelectedModelId(*model);
    refreshAPIKeyStatus();
}

void AppState::setSelectedModelId(const QString &modelId)
{
    writeSelection(kModelKey, modelId);
    if (modelId == m_selectedModelId)
        return;
    m_selectedModelId = modelId;
    Q_EMIT selectedModelIdChanged();
}

void AppState::writeSelection(const QString &key, const QString &value)
{
    // Our own write is already in the members; re-reading it mid-change would bring back the
    // model of the previous provider for a moment.
    const bool wasWriting = std::exchange(m_writingSelection, true);
    UserSettings::instance().setValue(key, value);
    m_writingSelection = wasWriting;
}

void AppState::followStoredSelection(const QString &key)
{
    if (m_writingSelection || (key != kProviderKey && key != kModelKey))
        return;
    const UserSettings &settings = UserSettings::instance();
    const QString provider = settings.string(kProviderKey, QString::fromLatin1(defaultProviderId));
    const QString model = settings.string(kModelKey, QString::fromLatin1(defaultModelId));
    const bool providerChanged = provider != m_selectedProviderId;
    if (providerChanged) {
        m_selectedProviderId = provider;
        Q_EMIT selectedProviderIdChanged();
    }
    if (model != m_selectedModelId) {
        m_selectedModelId = model;
        Q_EMIT selectedModelIdChanged();
    }
    if (providerChanged)
        refreshAPIKeyStatus();
}

void AppState::setChatWindowOpen(bool open)
{
    if (open == m_isChatWindowOpen)
        return;
    m_isChatWindowOpen = open;
    Q_EMIT isChatWindowOpenChanged();
}

void AppState::setActiveStreamingCount(int count)
{
    if (count == m_activeStreamingCount)
        return;
    m_activeStreamingCount = count;
    Q_EMIT activeStreamingCountChanged();
}

void AppState::setInterruptedSessions(const QList<InterruptedSession> &sessions)
{
    if (sessions == m_interruptedSessions)
        return;
    m_interruptedSessions = sessions;
    Q_EMIT interruptedSessionsChanged();
}

void AppState::setDatabaseWarning(const QString &warning)
{
    if (warning == m_databaseWarning)
        return;
    m_databaseWarning = warning;
    Q_EMIT databaseWarningChanged();
}

void AppState::setHasAPIKey(bool hasKey)
{
    if (hasKey == m_hasAPIKey)
        return;
    m_hasAPIKey = hasKey;
    Q_EMIT hasAPIKeyChanged();
}

QCoro::Task<void> AppState::stopServices()
{
    // The daemon shows stopped at once; the window flag follows before the wait.
    QCoro::Task<void> daemonStopped = m_browserServices->daemon()->stop();
    m_browserServices->setVisible(false);
    co_await daemonStopped;
}

void AppState::refreshAPIKeyStatus()
{
    // Any answer still on its way is for an earlier choice.
    const quint64 generation = ++m_keyStatusGeneration;
    m_keyStatusPending = false;
    if (needsNoKey(m_selectedProviderId)) {
        setHasAPIKey(true);
        return;
    }
    const std::optional<QString> account = keychainAccount(m_selectedProviderId);
    if (!account) {
        setHasAPIKey(false);
        return;
    }
    m_keyStatusPending = true;
    readKeyStatus(*account, generation);
}

QCoro::Task<> AppState::readKeyStatus(QString account, quint64 generation)
{
    // A locked keyring holds the look-up until its unlock prompt is answered: never on the
    // thread that draws every window.
    QPointer<AppState> self(this);
    bool hasKey = false;
    try {
        auto read = runOnThreadPool([account] {
            const std::optional<QString> key = KeychainHelper::load(account);
            return key && !key->isEmpty();
        });
        hasKey = co_await std::move(read);
    } catch (const std::exception &) {
        hasKey = false; // a keychain that fails counts as no key
    }
    if (!self || generation != self->m_keyStatusGeneration)
        co_return;
    self->m_keyStatusPending = false;
    self->setHasAPIKey(hasKey);
}

} // namespace kestrune
