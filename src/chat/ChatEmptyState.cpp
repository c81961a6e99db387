/*
 * Works out what a chat without messages displays and signals only real changes. refresh() counts
 * the conversations at once, then settles the key state: immediately for a provider that needs no
 * key, otherwise through a coroutine that reads the key on the thread pool. Both ways end in
 * applyKeyState(), which picks the tip from the key state and the count. A generation number links
 * each answer to its refresh. Dismissed tips arrive separately, through the user settings' change
 * signal.
 */
#include "chat/ChatEmptyState.h"

#include "chat/GreetingProvider.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"
#include "core/ThreadPoolTask.h"

namespace kestrune {

ChatEmptyState::ChatEmptyState(std::shared_ptr<AppDatabase> database, KeyLoader loadKey, QObject *parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_loadKey(std::move(loadKey))
    , m_greeting(GreetingProvider().greeting())
{
    // `this` is the connection's context, so the connection ends with this object although the
    // settings instance is shared.
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::dismissedTipIds)
            onDismissedTipsChanged();
    });
}

std::optional<QString> ChatEmptyState::keyAccountFor(const QString &providerId)
{
    static const QStringList keyed {QStringLiteral("anthropic"), QStringLiteral("openai"), QStringLiteral("gemini"),
        QStringLiteral("groq"), QStringLiteral("xai"), QStringLiteral("mistral"), QStringLiteral("deepseek"),
        QStringLiteral("qwen"), QStringLiteral("fireworks")};
    // No account means no key is needed, and refresh() then reports the key as present. A new
    // provider that does need one must be added to the list, or its missing key goes unnoticed.
    if (!keyed.contains(providerId))
        return std::nullopt;
    return KeychainHelper::providerAccount(providerId);
}

QVariantMap ChatEmptyState::currentTip() const
{
    return {
        {QStringLiteral("id"), m_tip.id}, {QStringLiteral("icon"), m_tip.icon}, {QStringLiteral("text"), m_tip.text}};
}

void ChatEmptyState::refresh(const QString &providerId)
{
    qint64 count = 0;
    if (m_database) {
        try {
            SessionStore store(m_database);
            // `store` can be captured by reference because read() hands back the count before this
            // block ends.
            count = m_database->read([&store](SqliteConnection &db) { return store.count(false, db); });
        } catch (const std::exception &) {
            count = 0; // an unreadable database counts as no conversations
        }
    }
    // The count is stored before the key step, since applyKeyState() chooses the tip by it.
    if (count != m_conversationCount) {
        m_conversationCount = count;
        Q_EMIT changed();
    }
    // Raised for providers without a key too. If refresh 4 still waits for a key when refresh 5
    // switches to ollama, 5 applies at once and the late answer of 4 is dropped.
    const quint64 generation = ++m_generation;
    const std::optional<QString> account = keyAccountFor(providerId);
    if (!account) {
        applyKeyState(true, generation);
        return;
    }
    KeyLoader loader = m_loadKey;
    if (!loader)
        loader = [](const QString &name) { return KeychainHelper::load(name); };
    checkKeyLater(this, std::move(loader), *account, generation);
}

// Static, with parameters by value: the coroutine outlives the call that started it, so references
// to the caller's variables would dangle, and `this` could be gone.
QCoro::Task<> ChatEmptyState::checkKeyLater(
    QPointer<ChatEmptyState> state, KeyLoader loader, QString account, quint64 generation)
{
    // A slow keychain must not keep a closed window's model alive.
    bool hasKey = false;
    try {
        // The lambda holds its own copies and touches nothing of the window's object from the pool
        // thread.
        auto read = runOnThreadPool([loader, account] { return loader(account); });
        const std::optional<QString> key = co_await std::move(read);
        // A stored but empty key counts as no key.
        hasKey = key && !key->isEmpty();
    } catch (const std::exception &) {
        hasKey = false; // a keychain that fails counts as no key
    }
    // Tested after the wait, as the window may have closed in the meantime.
    if (state)
        state->applyKeyState(hasKey, generation);
}

void ChatEmptyState::applyKeyState(bool hasKey, quint64 generation)
{
    // An answer overtaken by a later refresh (another provider) is dropped.
    if (generation != m_generation)
        return;
    if (hasKey != m_hasApiKey) {
        m_hasApiKey = hasKey;
        Q_EMIT changed();
    }
    // Picked again even when the key state is unchanged, because the conversation count may have
    // moved.
    const TipGenerator::Tip tip = TipGenerator::nextTip(m_hasApiKey, m_conversationCount);
    if (tip != m_tip) {
        m_tip = tip;
        Q_EMIT currentTipChanged();
    }
}

void ChatEmptyState::onDismissedTipsChanged()
{
    // Only a tip dismissed elsewhere is replaced; the banner that was closed here stays closed.
    if (m_tip.id.isEmpty() || !TipGenerator::dismissedIds().contains(m_tip.id))
        return;
    // Uses the last known key state and count. No new generation starts, so a key answer still
    // under way remains valid.
    const TipGenerator::Tip tip = TipGenerator::nextTip(m_hasApiKey, m_conversationCount);
    if (tip != m_tip) {
        m_tip = tip;
        Q_EMIT currentTipChanged();
    }
}

} // namespace kestrune
