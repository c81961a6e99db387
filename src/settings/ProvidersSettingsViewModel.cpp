#include "settings/ProvidersSettingsViewModel.h"

#include "app/AppState.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/ThreadPoolTask.h"
#include "platform/SecretService.h"
#include "providers/ProviderRegistry.h"
#include "settings/ModelCatalogue.h"

#include <QHash>
#include <QVariantMap>

namespace kestrune {

namespace {

struct ProviderRow {
    const char16_t *id;
    const char16_t *pickerName;
    const char16_t *serviceName;
    const char16_t *placeholder;
    const char16_t *tooltip;
    const char16_t *linkHost;
    const char16_t *linkPath;
};

// The picker's order; the first nine need a key, the last two are local servers.
constexpr ProviderRow kProviders[] = {
    {u"anthropic", u"Anthropic (Claude)", u"Anthropic", u"Enter your Anthropic API key",
        u"Your Anthropic API key — starts with sk-ant-", u"console.anthropic.com", u"/settings/keys"},
    {u"openai", u"OpenAI (GPT)", u"OpenAI", u"Enter your OpenAI API key", u"Your OpenAI API key — starts with sk-",
        u"platform.openai.com", u"/api-keys"},
    {u"gemini", u"Google Gemini", u"Google Gemini", u"Enter your Gemini API key", u"Your Google Gemini API key",
        u"aistudio.google.com", u"/app/apikey"},
    {u"groq", u"Groq", u"Groq", u"Enter your Groq API key", u"Paste your API key here", u"console.groq.com", u"/keys"},
    {u"xai", u"xAI (Grok)", u"xAI", u"Enter your xAI API key", u"Paste your API key here", u"console.x.ai", u"/"},
    {u"mistral", u"Mistral", u"Mistral", u"Enter your Mistral API key", u"Paste your API key here",
        u"console.mistral.ai", u"/api-keys/"},
    {u"deepseek", u"DeepSeek", u"DeepSeek", u"Enter your DeepSeek API key", u"Paste your API key here",
        u"platform.deepseek.com", u"/api_keys"},
    {u"qwen", u"Alibaba Qwen", u"Alibaba Qwen", u"Enter your DashScope API key", u"Paste your API key here",
        u"dashscope.console.aliyun.com", u"/"},
    {u"fireworks", u"Fireworks AI", u"Fireworks AI", u"Enter your Fireworks AI API key", u"Paste your API key here",
        u"fireworks.ai", u"/api-keys"},
    {u"ollama", u"Local (Ollama)", nullptr, nullptr, nullptr, nullptr, nullptr},
    {u"zunfa", u"Zunfa Local Server (zunfa)", nullptr, nullptr, nullptr, nullptr, nullptr},
};
constexpr int kKeyedProviders = 9;

QString text(const char16_t *value)
{
    return QString::fromUtf16(value);
}

int rowOf(const QString &providerId)
{
    for (int row = 0; row < int(std::size(kProviders)); ++row) {
        if (providerId == QStringView(kProviders[row].id))
            return row;
    }
    return -1;
}

ApiKeySectionTexts providerTexts(const ProviderRow &row)
{
    const QString host = text(row.linkHost);
    return ApiKeySectionTexts {
        KeychainHelper::providerAccount(text(row.id)),
        text(row.serviceName),
        text(row.serviceName) + QStringLiteral(" API Key"),
        text(row.placeholder),
        text(row.tooltip),
        QStringLiteral("Get an API key from ") + host,
        QUrl(QStringLiteral("https://") + host + text(row.linkPath)),
        QString(),
    };
}

ApiKeySectionTexts webSearchTexts()
{
    return ApiKeySectionTexts {
        QStringLiteral("brave_search_api_key"),
        QStringLiteral("Brave Search"),
        QStringLiteral("Web Search"),
        QStringLiteral("Enter your Brave Search API key"),
        QStringLiteral("Paste your API key here"),
        QStringLiteral("Get a free API key from brave.com/search/api/"),
        QUrl(QStringLiteral("https://brave.com/search/api/")),
        QStringLiteral("Optional — without a key, web_search uses DuckDuckGo."),
    };
}

// What the keyring holds for one account, without the key itself.
struct StoredKey {
    QString account;
    bool stored = false;
    QString ending;
};

struct KeyringReading {
    QList<StoredKey> keys;
    QString failure; // set when the keyring could not be reached
};

KeyringReading readKeyring(const QStringList &accounts)
{
    KeyringReading reading;
    for (const QString &account : accounts) {
        const SecretService::LookupResult probe = SecretService::lookup(account);
        if (probe.status == SecretService::LookupResult::Status::Failed && reading.failure.isEmpty())
            reading.failure = probe.failure.message;
        // The helper also brings a legacy plain copy into the keyring.
        const std::optional<QString> key = KeychainHelper::load(account);
        reading.keys.append(StoredKey {account, key.has_value(), key ? ApiKeySection::endingOf(*key) : QString()});
    }
    return reading;
}

} // namespace

ProvidersSettingsViewModel::ProvidersSettingsViewModel(QObject *parent)
    : ProvidersSettingsViewModel(AppState::shared(), parent)
{
}

ProvidersSettingsViewModel::ProvidersSettingsViewModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(&appState)
{
    for (int row = 0; row < kKeyedProviders; ++row) {
        auto *section = new ApiKeySection(providerTexts(kProviders[row]), this);
        m_providerSections.append(section);
    }
    m_webSearch = new ApiKeySection(webSearchTexts(), this);
    for (ApiKeySection *section : allKeySections()) {
        connect(section, &ApiKeySection::keyringWritten, this, [this, section] {
            // A write that worked shows the keyring is there after all.
            if (section->errorText().isEmpty() && !m_keyringError.isEmpty()) {
                m_keyringError.clear();
                Q_EMIT keyringErrorChanged();
            }
            refreshKeyStatus();
        });
    }

    m_ollama = new LocalServerSection(
        QStringLiteral("Ollama Configuration"), SettingsKeys::ollamaURL, ProviderRegistry::defaultOllamaURL, this);
    // The field shows the address the registry uses while none is stored.
    m_zunfa = new LocalServerSection(
        QStringLiteral("Zunfa Local Server"), SettingsKeys::zunfaURL, ProviderRegistry::defaultZunfaURL, this);

    connect(&appState, &AppState::selectedProviderIdChanged, this, &ProvidersSettingsViewModel::selectionChanged);
    connect(&appState, &AppState::selectedModelIdChanged, this, &ProvidersSettingsViewModel::selectionChanged);
}

ProvidersSettingsViewModel::~ProvidersSettingsViewModel() = default;

QStringList ProvidersSettingsViewModel::providerNames() const
{
    QStringList names;
    for (const ProviderRow &row : kProviders)
        names.append(text(row.pickerName));
    return names;
}

int ProvidersSettingsViewModel::providerIndex() const
{
    return m_appState ? rowOf(m_appState->selectedProviderId()) : -1;
}

QString ProvidersSettingsViewModel::configurationKind() const
{
    const int row = providerIndex();
    if (row == kKeyedProviders)
        return QStringLiteral("ollama");
    if (row == kKeyedProviders + 1)
        return QStringLiteral("zunfa");
    return QStringLiteral("key");
}

ApiKeySection *ProvidersSettingsViewModel::keySection() const
{
    const int row = providerIndex();
    if (row >= kKeyedProviders)
        return nullptr;
    // An id the pane does not know shows the first provider's section.
    return m_providerSections.at(row < 0 ? 0 : row);
}

ApiKeySection *ProvidersSettingsViewModel::sectionFor(const QString &providerId) const
{
    if (providerId == u"brave")
        return m_webSearch;
    const int row = rowOf(providerId);
    return row >= 0 && row < kKeyedProviders ? m_providerSections.at(row) : nullptr;
}

QList<ApiKeySection *> ProvidersSettingsViewModel::allKeySections() const
{
    QList<ApiKeySection *> sections = m_providerSections;
    sections.append(m_webSearch);
    return sections;
}

QString ProvidersSettingsViewModel::modelControl() const
{
    const int row = providerIndex();
    if (row < 0)
        return QStringLiteral("none");
    if (row == kKeyedProviders)
        return QStringLiteral("text");
    return QStringLiteral("picker");
}

QVariantList ProvidersSettingsViewModel::modelEntries() const
{
    QVariantList rows;
    if (!m_appState)
        return rows;
    for (const ModelCatalogue::Entry &entry : ModelCatalogue::entries(m_appState->selectedProviderId())) {
        rows.append(QVariantMap {{QStringLiteral("text"), entry.displayName},
            {QStringLiteral("modelId"), entry.modelId}, {QStringLiteral("separator"), entry.isSeparator}});
    }
    return rows;
}

int ProvidersSettingsViewModel::modelIndex() const
{
    if (!m_appState)
        return -1;
    const QList<ModelCatalogue::Entry> entries = ModelCatalogue::entries(m_appState->selectedProviderId());
    for (int row = 0; row < entries.size(); ++row) {
        if (!entries.at(row).isSeparator && entries.at(row).modelId == m_appState->selectedModelId())
            return row;
    }
    return -1;
}

QString ProvidersSettingsViewModel::selectedModelId() const
{
    return m_appState ? m_appState->selectedModelId() : QString();
}

void ProvidersSettingsViewModel::setSelectedModelId(const QString &modelId)
{
    if (m_appState)
        m_appState->setSelectedModelId(modelId);
}

QString ProvidersSettingsViewModel::contextCaption() const
{
    return ModelCatalogue::contextWindowLabel(selectedModelId()).value_or(QString());
}

void ProvidersSettingsViewModel::chooseProvider(int row)
{
    if (!m_appState || row < 0 || row >= int(std::size(kProviders)))
        return;
    m_appState->setSelectedProviderId(text(kProviders[row].id));
}

void ProvidersSettingsViewModel::chooseModel(int row)
{
    if (!m_appState)
        return;
    const QList<ModelCatalogue::Entry> entries = ModelCatalogue::entries(m_appState->selectedProviderId());
    if (row < 0 || row >= entries.size() || entries.at(row).isSeparator) {
        Q_EMIT selectionChanged(); // puts the picker back on the stored model
        return;
    }
    m_appState->setSelectedModelId(entries.at(row).modelId);
}

namespace {

// Keys typed and not saved, by keyring account, kept beside the application's state while it
// runs: leaving the pane, or Settings closed by Escape, must not lose a key the user typed. They
// stay in memory only, never written, and show again masked.
class UnsavedKeys final : public QObject {
public:
    using QObject::QObject;
    QHash<QString, QString> typed;
};

QHash<QString, QString> &unsavedKeys(AppState &state)
{
    for (QObject *child : state.children()) {
        if (auto *keys = dynamic_cast<UnsavedKeys *>(child))
            return keys->typed;
    }
    return (new UnsavedKeys(&state))->typed;
}

} // namespace

void ProvidersSettingsViewModel::appear()
{
    const QHash<QString, QString> &typed = unsavedKeys(*m_appState);
    for (ApiKeySection *section : allKeySections()) {
        if (section->keyText().isEmpty() && typed.contains(section->account()))
            section->setKeyText(typed.value(section->account()));
    }
    // An address the save refused when the pane was left is kept to be mended.
    if (m_ollama->errorText().isEmpty())
        m_ollama->reload();
    loadKeys();
}

void ProvidersSettingsViewModel::disappear()
{
    // An address left edited is saved as its Save button would; one the save refuses stays in
    // its field with the reason under it. A typed key is a secret: it leaves the pane, and is
    // kept aside unsaved (never written, never shown in clear) to come back to its field.
    m_ollama->saveIfEdited();
    m_zunfa->saveIfEdited();
    QHash<QString, QString> &typed = unsavedKeys(*m_appState);
    for (ApiKeySection *section : allKeySections()) {
        if (section->keyText().isEmpty())
            typed.remove(section->account());
        else
            typed.insert(section->account(), section->keyText());
        section->dropTypedText();
    }
}

QCoro::Task<> ProvidersSettingsViewModel::loadKeys()
{
    QStringList accounts;
    QList<int> writesBefore;
    for (ApiKeySection *section : allKeySections()) {
        accounts.append(section->account());
        writesBefore.append(section->writeCount());
    }
    m_loading = true;
    Q_EMIT loadingChanged();
    QPointer<ProvidersSettingsViewModel> self(this);
    auto read = [accounts] { return readKeyring(accounts); };
    QCoro::Task<KeyringReading> reading = runOnThreadPool(std::move(read));
    const KeyringReading result = co_await reading;
    if (!self)
        co_return;
    const QList<ApiKeySection *> sections = allKeySections();
    for (int i = 0; i < sections.size() && i < result.keys.size(); ++i) {
        // A save or removal that ran meanwhile knows better than this reading.
        ApiKeySection *section = sections.at(i);
        if (section->busy() || section->writeCount() != writesBefore.at(i))
            continue;
        section->setStoredKey(result.keys.at(i).stored, result.keys.at(i).ending);
    }
    const QString error = result.failure.isEmpty()
        ? QString()
        : QStringLiteral("The keyring is not available: %1. API keys cannot be saved.").arg(result.failure);
    if (error != m_keyringError) {
        m_keyringError = error;
        Q_EMIT keyringErrorChanged();
    }
    m_loading = false;
    Q_EMIT loadingChanged();
}

void ProvidersSettingsViewModel::refreshKeyStatus()
{
    refreshKeyStatusOffThread();
}

QCoro::Task<> ProvidersSettingsViewModel::refreshKeyStatusOffThread()
{
    if (!m_appState)
        co_return;
    const QString provider = m_appState->selectedProviderId();
    const std::optional<QString> account = AppState::keychainAccount(provider);
    if (!account) {
        m_appState->refreshAPIKeyStatus(); // no keyring involved
        co_return;
    }
    QPointer<AppState> appState = m_appState;
    auto load = [account = *account] { return KeychainHelper::load(account).has_value(); };
    QCoro::Task<bool> loading = runOnThreadPool(std::move(load));
    const bool stored = co_await loading;
    // A provider chosen meanwhile has had its own status set by then.
    if (appState && appState->selectedProviderId() == provider)
        appState->setHasAPIKey(stored);
}

} // namespace kestrune
