/*
 * Runs the form for one API key: typed text is checked, written to the keyring on a pool thread
 * and then dropped, while a stored key is known here only by a flag and a short ending. Saving and
 * removing are coroutines that set m_busy before they wait, which makes canSave() and canRemove()
 * turn down a second write. On resuming they check that the section still exists, set their fields
 * and let setBusy(false) publish them in one stateChanged, followed by keyringWritten. Copying to
 * the clipboard runs apart from the section and does not need it to live on.
 */
#include "settings/ApiKeySection.h"

#include "core/Delay.h"
#include "core/KeychainError.h"
#include "core/KeychainHelper.h"
#include "core/ThreadPoolTask.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace kestrune {

namespace {

// Clipboard managers of KDE (and others reading the same hint) keep such an entry out of
// their history.
const QString kSecretHintFormat = QStringLiteral("x-kde-passwordManagerHint");

QByteArray fingerprint(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

// Takes the text by value because the coroutine outlives the call that starts it: a reference
// could dangle during the wait.
QCoro::Task<> copySecret(QString text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        co_return;
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(kSecretHintFormat, QByteArrayLiteral("secret"));
    // The clipboard takes ownership of data here, so it is neither deleted nor used afterwards.
    clipboard->setMimeData(data);
    // Only a fingerprint waits the 30 s, not the key.
    const QByteArray copied = fingerprint(text);
    text.clear();
    co_await Delay::sleep(std::chrono::milliseconds(ApiKeySection::clipboardLifetimeMs));
    clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        co_return;
    const QMimeData *current = clipboard->mimeData();
    // Clears only while the clipboard still holds this very key with its hint; whatever else was
    // copied in the meantime stays.
    if (current && current->hasFormat(kSecretHintFormat) && fingerprint(current->text()) == copied)
        clipboard->clear();
}

} // namespace

ApiKeySection::ApiKeySection(ApiKeySectionTexts texts, QObject *parent)
    : QObject(parent)
    , m_texts(std::move(texts))
{
}

ApiKeySection::~ApiKeySection()
{
    m_lifetime.cancel();
}

QString ApiKeySection::removeQuestion() const
{
    return QStringLiteral("Remove the saved %1 API key?").arg(m_texts.serviceName);
}

void ApiKeySection::setKeyText(const QString &text)
{
    // Setting the same text again emits nothing, so a field bound in both directions does not
    // loop.
    if (text == m_keyText)
        return;
    m_keyText = text;
    Q_EMIT stateChanged();
}

void ApiKeySection::setRevealed(bool revealed)
{
    if (revealed == m_revealed)
        return;
    m_revealed = revealed;
    Q_EMIT stateChanged();
}

// Blanks alone do not count as a key, but inner blanks pass: "ab c" enables Save and is then
// refused by cleanedKey() with a message.
bool ApiKeySection::canSave() const
{
    return !m_busy && !m_keyText.trimmed().isEmpty();
}

// The first match wins, so typed text outranks a stored key: with one stored and a new one typed,
// the line reads "Not saved yet".
QString ApiKeySection::statusText() const
{
    if (m_saved)
        return QStringLiteral("Saved to your keyring");
    if (!m_keyText.isEmpty())
        return QStringLiteral("Not saved yet");
    if (m_hasStoredKey) {
        if (m_storedEnding.isEmpty())
            return QStringLiteral("Key stored in your keyring");
        return QStringLiteral("Key stored in your keyring (ends in …%1)").arg(m_storedEnding);
    }
    return QStringLiteral("Enter your API key above");
}

QString ApiKeySection::statusIcon() const
{
    if (m_saved)
        return QStringLiteral("checkmark.circle.fill");
    if (m_keyText.isEmpty() && m_hasStoredKey)
        return QStringLiteral("checkmark.circle");
    return QStringLiteral("key.fill");
}

QString ApiKeySection::endingOf(const QString &key)
{
    // A short key would be half given away by its ending.
    if (key.size() < 16)
        return {};
    // A 16-character key, the shortest to get here, shows 4 characters and hides 12.
    return key.right(4);
}

std::optional<QString> ApiKeySection::cleanedKey(const QString &typed)
{
    const QString key = typed.trimmed();
    for (const QChar c : key) {
        // Other_Format catches invisible characters such as the zero-width space U+200B, which
        // isSpace() lets through. A typed "abc" with a trailing line break is already trimmed and
        // passes; "ab c" gives nullopt.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return std::nullopt;
    }
    return key;
}

void ApiKeySection::save()
{
    saveNow();
}

void ApiKeySection::remove()
{
    removeNow();
}

QCoro::Task<> ApiKeySection::saveNow()
{
    if (!canSave())
        co_return;
    const std::optional<QString> key = cleanedKey(m_keyText);
    // Nothing has touched the keyring yet, so a refusal leaves the typed text in place, does not
    // raise m_writeCount and does not emit keyringWritten.
    if (!key) {
        m_errorText = QStringLiteral("The key contains spaces or line breaks.");
        Q_EMIT stateChanged();
        co_return;
    }
    setBusy(true);
    QPointer<ApiKeySection> self(this);
    const QString account = m_texts.account;
    QString failure;
    try {
        // The closure owns copies of the account and key and never touches the section, which may
        // be destroyed while the pool thread works.
        auto store = [account, key = *key] {
            KeychainHelper::save(account, key);
            return true;
        };
        QCoro::Task<bool> storing = runOnThreadPool(std::move(store));
        co_await storing;
    } catch (const KeychainError &error) {
        failure = error.message();
    }
    if (!self)
        co_return;
    if (failure.isNull()) {
        m_hasStoredKey = true;
        m_storedEnding = endingOf(*key);
        m_keyText.clear();
        m_revealed = false;
        m_errorText.clear();
        showSavedMark();
    } else {
        // The keyring replaces a key in one write: the old one is still there.
        m_errorText = QStringLiteral("Failed to save: ") + failure;
    }
    // Counted after failures too, and before both signals, so a slot that calls writeCount()
    // already sees this write.
    ++m_writeCount;
    setBusy(false);
    Q_EMIT keyringWritten();
}

QCoro::Task<> ApiKeySection::removeNow()
{
    if (!canRemove())
        co_return;
    setBusy(true);
    QPointer<ApiKeySection> self(this);
    const QString account = m_texts.account;
    auto erase = [account] {
        KeychainHelper::deleteKey(account);
        // Read back: a keyring that refused the removal still hands the key out.
        const std::optional<QString> left = KeychainHelper::load(account);
        // A short key left behind gives an empty ending inside a set optional, so the failed
        // removal is still told apart from "no key left".
        return left ? endingOf(*left) : std::optional<QString>();
    };
    QCoro::Task<std::optional<QString>> erasing = runOnThreadPool(std::move(erase));
    const std::optional<QString> leftEnding = co_await erasing;
    if (!self)
        co_return;
    if (leftEnding) {
        m_hasStoredKey = true;
        m_storedEnding = *leftEnding;
        m_errorText = QStringLiteral("Failed to remove: the key is still in your keyring.");
    } else {
        m_hasStoredKey = false;
        m_storedEnding.clear();
        m_errorText.clear();
        showSavedMark();
    }
    ++m_writeCount;
    setBusy(false);
    Q_EMIT keyringWritten();
}

void ApiKeySection::copyKey()
{
    if (m_keyText.isEmpty())
        return;
    copySecret(m_keyText);
}

void ApiKeySection::setStoredKey(bool stored, const QString &ending)
{
    if (stored == m_hasStoredKey && ending == m_storedEnding)
        return;
    m_hasStoredKey = stored;
    m_storedEnding = stored ? ending : QString();
    Q_EMIT stateChanged();
}

void ApiKeySection::dropTypedText()
{
    if (m_keyText.isEmpty() && !m_revealed)
        return;
    m_keyText.clear();
    m_revealed = false;
    Q_EMIT stateChanged();
}

// Emits nothing itself: the callers' setBusy(false) announces the mark, and only its later removal
// is signalled from here.
void ApiKeySection::showSavedMark()
{
    m_saved = true;
    // Each save clears its own mark; a second save within the time does not extend the first.
    QPointer<ApiKeySection> self(this);
    // Section and token are parameters, not captures: parameters are kept in the coroutine's
    // frame, while captures would die with this temporary lambda at its first suspension.
    [](QPointer<ApiKeySection> section, CancellationToken lifetime) -> QCoro::Task<> {
        auto wait = Delay::sleep(std::chrono::milliseconds(savedMarkMs), lifetime);
        if (!co_await std::move(wait))
            co_return;
        if (section && section->m_saved) {
            section->m_saved = false;
            Q_EMIT section->stateChanged();
        }
    }(self, m_lifetime);
}

void ApiKeySection::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT stateChanged();
}

} // namespace kestrune
