#include "onboarding/OnboardingViewModel.h"

#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/KeychainError.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/ThreadPoolTask.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "providers/ProviderRegistry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace kestrune {

namespace {

const QString stepKey = QString(SettingsKeys::onboardingCurrentStep);
const QString category = QStringLiteral("OnboardingView");
const QString anthropicPrefix = QStringLiteral("sk-ant-");
const QString openAIPrefix = QStringLiteral("sk-");

using Permission = PermissionProbe::Permission;

bool isOpenAI(const QString &providerId)
{
    return providerId == QLatin1String("openai");
}

// A key may hold no blank nor control character once its ends are trimmed: a pasted key
// with a line break inside is two lines, not a key.
bool hasBlankOrControl(const QString &key)
{
    for (const QChar c : key) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

} // namespace

OnboardingViewModel::OnboardingViewModel(AppState *appState, std::unique_ptr<PermissionProbe> probe, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_probe(std::move(probe))
    , m_trayShown([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
    , m_currentStep(int(UserSettings::instance().integer(stepKey, 0)))
{
    const UserProfile profile = UserProfileStore::load();
    m_userName = profile.name;
    m_userRole = profile.role;
    m_userContext = profile.context;
    if (m_appState) {
        const QString provider = m_appState->selectedProviderId();
        if (provider == QLatin1String("anthropic") || isOpenAI(provider) || provider == QLatin1String("ollama")) {
            m_selectedProvider = provider;
            if (needsKey() && m_appState->hasAPIKey())
                m_keyStatus = KeyStatus::Saved;
        }
    }
    refreshPermissions();
    m_permissionTimer.setInterval(1000);
    connect(&m_permissionTimer, &QTimer::timeout, this, [this] {
        if (m_currentStep == permissionsStep)
            refreshPermissions();
    });
    m_permissionTimer.start();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refreshPermissions();
        });
    }
    readReduceMotion();
}

OnboardingViewModel::~OnboardingViewModel() = default;

void OnboardingViewModel::setCurrentStep(int step)
{
    if (step == m_currentStep)
        return;
    m_currentStep = step;
    UserSettings::instance().setValue(stepKey, step);
    Q_EMIT currentStepChanged();
    Q_EMIT footerChanged();
}

int OnboardingViewModel::contentStep() const
{
    return m_currentStep >= 0 && m_currentStep < totalStepCount ? m_currentStep : 0;
}

QString OnboardingViewModel::stepName() const
{
    static const QStringList names {QStringLiteral("Welcome"), QStringLiteral("About You"), QStringLiteral("API Key"),
        QStringLiteral("Permissions"), QStringLiteral("Ready")};
    return m_currentStep >= 0 && m_currentStep < totalStepCount ? names.at(m_currentStep) : QString();
}

QString OnboardingViewModel::stepIndicatorLabel() const
{
    return QStringLiteral("Step %1 of %2").arg(m_currentStep + 1).arg(totalStepCount);
}

QString OnboardingViewModel::mainButtonTitle() const
{
    switch (m_currentStep) {
    case 0:
        return QStringLiteral("Get started");
    case 1:
        return m_userName.isEmpty() ? QStringLiteral("Skip") : QStringLiteral("Continue");
    case 2:
        // A provider without a key leaves nothing to configure.
        return m_keyStatus == KeyStatus::Saved || !needsKey() ? QStringLiteral("Continue")
                                                              : QStringLiteral("Configure later");
    case 3:
        return QStringLiteral("Continue");
    default:
        return QStringLiteral("Open Kestrune");
    }
}

QString OnboardingViewModel::footerHint() const
{
    if (m_currentStep == 2 && !needsKey())
        return QStringLiteral("You can change the address in Settings \u203A Model");
    if (m_currentStep == 2 && m_keyStatus != KeyStatus::Saved)
        return QStringLiteral("You can configure this in Settings later");
    return {};
}

QString OnboardingViewModel::localServerNote() const
{
    // The address the first chat will use: the user's setting, else the server's default.
    QString address = UserSettings::instance().string(QString(SettingsKeys::ollamaURL), QString()).trimmed();
    if (address.isEmpty())
        address = ProviderRegistry::defaultOllamaURL;
    return QStringLiteral("Ollama doesn't need an API key. Kestrune will use the Ollama server at ") + address
        + QStringLiteral("; make sure it's running there.");
}

void OnboardingViewModel::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

// The desktop's "enable-animations" through the settings portal; without a portal the
// animations stay on.
void OnboardingViewModel::readReduceMotion()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Settings"),
        QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        QVariant value = reply.arguments().constFirst();
        // Read() wraps the value in a variant of its own.
        while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        if (value.typeId() == QMetaType::Bool)
            setReduceMotion(!value.toBool());
    });
}

void OnboardingViewModel::setUserName(const QString &name)
{
    if (name == m_userName)
        return;
    m_userName = name;
    Q_EMIT profileChanged();
    Q_EMIT footerChanged();
}

void OnboardingViewModel::setUserRole(const QString &role)
{
    if (role == m_userRole)
        return;
    m_userRole = role;
    Q_EMIT profileChanged();
}

void OnboardingViewModel::setUserContext(const QString &context)
{
    if (context == m_userContext)
        return;
    m_userContext = context;
    Q_EMIT profileChanged();
}

QString OnboardingViewModel::finishTitle() const
{
    return m_userName.isEmpty() ? QStringLiteral("You're all set!")
                                : QStringLiteral("You're all set, ") + m_userName + QStringLiteral("!");
}

QString OnboardingViewModel::finishSubtitle() const
{
    if (m_trayShown && m_trayShown())
        return QStringLiteral("Kestrune is running in your system tray.\nHere are a few things to try:");
    return QStringLiteral("No system tray was found: Kestrune runs in its own small window.\nHere are a few things "
                          "to try:");
}

QVariantList OnboardingViewModel::providers()
{
    return {QVariantMap {{QStringLiteral("id"), QStringLiteral("anthropic")},
                {QStringLiteral("label"), QStringLiteral("Anthropic (Claude)")}},
        QVariantMap {{QStringLiteral("id"), QStringLiteral("openai")},
            {QStringLiteral("label"), QStringLiteral("OpenAI (GPT)")}},
        QVariantMap {{QStringLiteral("id"), QStringLiteral("ollama")},
            {QStringLiteral("label"), QStringLiteral("Local (Ollama)")}}};
}

void OnboardingViewModel::setSelectedProvider(const QString &providerId)
{
    if (providerId == m_selectedProvider)
        return;
    m_selectedProvider = providerId;
    m_apiKey.clear();
    if (m_keyStatus != KeyStatus::Saved)
        m_keyStatus = KeyStatus::Empty;
    m_failure.clear();
    Q_EMIT keyFormChanged();
    Q_EMIT footerChanged();
}

void OnboardingViewModel::setApiKey(const QString &key)
{
    if (key == m_apiKey)
        return;
    m_apiKey = key;
    if (m_keyStatus == KeyStatus::Invalid || m_keyStatus == KeyStatus::Failed) {
        m_keyStatus = KeyStatus::Empty;
        m_failure.clear();
        Q_EMIT footerChanged();
    }
    Q_EMIT keyFormChanged();
}

void OnboardingViewModel::setShowKey(bool show)
{
    if (show == m_showKey)
        return;
    m_showKey = show;
    Q_EMIT keyFormChanged();
}

bool OnboardingViewModel::needsKey() const
{
    return m_selectedProvider == QLatin1String("anthropic") || isOpenAI(m_selectedProvider);
}

bool OnboardingViewModel::canSave() const
{
    return needsKey() && !m_saving && !cleanedKey(m_apiKey).isEmpty();
}

QString OnboardingViewModel::keyPlaceholder() const
{
    if (m_selectedProvider == QLatin1String("anthropic"))
        return QStringLiteral("sk-ant-api03-...");
    if (isOpenAI(m_selectedProvider))
        return QStringLiteral("sk-...");
    return QStringLiteral("API key");
}

QString OnboardingViewModel::keyHint() const
{
    if (m_keyStatus == KeyStatus::Failed)
        return QStringLiteral("Could not save the key: ") + m_failure;
    if (m_keyStatus != KeyStatus::Invalid)
        return {};
    if (m_selectedProvider == QLatin1String("anthropic"))
        return QStringLiteral("Anthropic keys start with ") + anthropicPrefix;
    if (isOpenAI(m_selectedProvider))
        return QStringLiteral("OpenAI keys start with ") + openAIPrefix;
    return QStringLiteral("Invalid key format");
}

QString OnboardingViewModel::keyPageLabel() const
{
    return isOpenAI(m_selectedProvider) ? QStringLiteral("Get an API key from platform.openai.com")
                                        : QStringLiteral("Get an API key from console.anthropic.com");
}

QUrl OnboardingViewModel::keyPageUrl() const
{
    return isOpenAI(m_selectedProvider) ? QUrl(QStringLiteral("https://platform.openai.com/api-keys"))
                                        : QUrl(QStringLiteral("https://console.anthropic.com/settings/keys"));
}

QVariantList OnboardingViewModel::permissions() const
{
    struct Row {
        const char *symbol;
        const char *title;
        QString description;
        Permission permission;
    };
    const Row rows[] = {
        {"accessibility", "Accessibility",
            QStringLiteral("Enables the global Ctrl+Alt+Space shortcut to summon the agent from anywhere"),
            Permission::Accessibility},
        {"internaldrive", "Full Disk Access",
            QStringLiteral("Lets the agent read, search, and create files anywhere on your computer"),
            Permission::FullDiskAccess},
        {"mic.fill", "Microphone", QStringLiteral("For voice input \u2014 speak your requests"),
            Permission::Microphone},
    };
    QVariantList list;
    for (const Row &row : rows) {
        const bool required = m_probe->isRequired(row.permission);
        list.append(QVariantMap {{QStringLiteral("symbol"), QString::fromLatin1(row.symbol)},
            {QStringLiteral("title"), QString::fromLatin1(row.title)}, {QStringLiteral("description"), row.description},
            {QStringLiteral("granted"), isGranted(row.permission)},
            {QStringLiteral("note"), required ? QString() : QStringLiteral("Not required on Linux")},
            {QStringLiteral("feedback"),
                isGranted(row.permission) ? QString() : m_grantFeedback.value(int(row.permission))}});
    }
    return list;
}

bool OnboardingViewModel::isGranted(Permission permission) const
{
    switch (permission) {
    case Permission::Accessibility:
        return m_accessibilityGranted;
    case Permission::FullDiskAccess:
        return m_fullDiskAccessGranted;
    case Permission::Microphone:
        return m_microphoneGranted;
    }
    return false;
}

QString OnboardingViewModel::cleanedKey(const QString &key)
{
    return key.trimmed();
}

void OnboardingViewModel::goBack()
{
    if (m_currentStep >= 1)
        setCurrentStep(m_currentStep - 1);
}

void OnboardingViewModel::goForward()
{
    if (m_currentStep < totalStepCount - 1)
        setCurrentStep(m_currentStep + 1);
}

void OnboardingViewModel::pressMainButton()
{
    if (m_currentStep >= 0 && m_currentStep <= 3)
        setCurrentStep(m_currentStep + 1);
    else
        complete();
}

void OnboardingViewModel::complete()
{
    if (!updateStoredProfile()) {
        writeUserProfile();
        // What launching would do at the next start: the agent reads its memories from the store.
        MemoryStore::ensureMemoryDirectory();
    }
    if (m_selectedProvider == QLatin1String("ollama") && m_appState)
        m_appState->setSelectedProviderId(m_selectedProvider);
    setCurrentStep(0);
    UserSettings::instance().setValue(QString(SettingsKeys::onboardingComplete), true);
    NotificationCenter::defaultCenter().post(NotificationCenter::onboardingComplete);
}

void OnboardingViewModel::refreshPermissions()
{
    const bool accessibility = m_probe->isGranted(Permission::Accessibility);
    // Once seen, file access is not asked again for this wizard.
    const bool fullDisk = m_fullDiskAccessGranted || m_probe->isGranted(Permission::FullDiskAccess);
    const bool microphone = m_probe->isGranted(Permission::Microphone);
    if (accessibility == m_accessibilityGranted && fullDisk == m_fullDiskAccessGranted
        && microphone == m_microphoneGranted)
        return;
    m_accessibilityGranted = accessibility;
    m_fullDiskAccessGranted = fullDisk;
    m_microphoneGranted = microphone;
    Q_EMIT permissionsChanged();
}

void OnboardingViewModel::grantPermission(int row)
{
    if (row < 0 || row > 2)
        return;
    const bool opened = m_probe->requestAccess(Permission(row));
    // Without a known settings program the click would otherwise do nothing visible.
    const QString feedback = opened ? QString()
                                    : QStringLiteral("No sound settings were found to open: connect a microphone "
                                                     "or allow one in your desktop's sound settings.");
    if (feedback != m_grantFeedback.value(row)) {
        m_grantFeedback.insert(row, feedback);
        Q_EMIT permissionsChanged();
    }
    refreshPermissions();
}

void OnboardingViewModel::save()
{
    saveApiKey();
}

void OnboardingViewModel::openKeyPage()
{
    QDesktopServices::openUrl(keyPageUrl());
}

void OnboardingViewModel::setKeyStatus(KeyStatus status, const QString &failure)
{
    m_keyStatus = status;
    m_failure = failure;
    Q_EMIT keyFormChanged();
    Q_EMIT footerChanged();
}

QCoro::Task<> OnboardingViewModel::saveApiKey()
{
    const QString key = cleanedKey(m_apiKey);
    if (key.isEmpty() || m_saving || !needsKey())
        co_return;
    const QString provider = m_selectedProvider;
    const QString prefix = isOpenAI(provider) ? openAIPrefix : anthropicPrefix;
    if (!key.startsWith(prefix) || hasBlankOrControl(key)) {
        setKeyStatus(KeyStatus::Invalid);
        co_return;
    }

    const QString account = isOpenAI(provider) ? QStringLiteral("openai_api_key") : QStringLiteral("anthropic_api_key");
    m_saving = true;
    Q_EMIT keyFormChanged();
    QPointer<OnboardingViewModel> self(this);
    QString failure;
    try {
        // The desktop may ask the user to unlock the keyring meanwhile.
        auto store = [account, key] {
            KeychainHelper::save(account, key);
            return true;
        };
        QCoro::Task<bool> storing = runOnThreadPool(std::move(store));
        co_await storing;
    } catch (const KeychainError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    m_saving = false;
    if (!failure.isNull()) {
        DiagnosticLogger::error(category, QStringLiteral("Could not save the key: ") + failure);
        setKeyStatus(KeyStatus::Failed, failure);
        co_return;
    }
    // The key was typed for the provider chosen when Save was pressed; a switch meanwhile
    // does not change where it went.
    if (m_appState) {
        m_appState->setSelectedProviderId(provider);
        const QString model = UserSettings::instance().string(QString(SettingsKeys::selectedModel));
        const QString family = isOpenAI(provider) ? QStringLiteral("gpt") : QStringLiteral("claude");
        if (model.isEmpty() || !model.contains(family))
            m_appState->setSelectedModelId(
                isOpenAI(provider) ? QStringLiteral("gpt-4.1") : QStringLiteral("claude-sonnet-4-6"));
        m_appState->refreshAPIKeyStatus();
    }
    m_apiKey.clear();
    setKeyStatus(KeyStatus::Saved);
}

bool OnboardingViewModel::updateStoredProfile()
{
    QString error;
    const UserProfileStore::MemoryUpdate update = UserProfileStore::replaceInMemoryStore(profile(), &error);
    if (update == UserProfileStore::MemoryUpdate::Failed)
        DiagnosticLogger::error(category, QStringLiteral("Memory write failed: ") + error);
    return update != UserProfileStore::MemoryUpdate::NotHeld;
}

void OnboardingViewModel::writeUserProfile()
{
    QString error;
    if (!UserProfileStore::writeLegacyFile(profile(), &error))
        DiagnosticLogger::error(category, QStringLiteral("Memory write failed: ") + error);
}

} // namespace kestrune
