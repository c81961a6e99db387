/*
 * Keeps one secret text per account in the Secret Service and moves plain copies out of the user
 * settings. save() encodes, stores, then drops the settings copy; load() asks the keychain first
 * and falls back to the settings copy, which it migrates through save(). Values that pass through
 * either one are given to the diagnostic logger as secrets.
 */
#include "core/KeychainHelper.h"

#include "core/DiagnosticLogSecrets.h"
#include "core/KeychainError.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "platform/SecretService.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtGlobal>

namespace kestrune::KeychainHelper {

namespace {

// Lone surrogates have no UTF-8 form, and a NUL would end the stored text early.
std::optional<QByteArray> losslessUtf8(const QString &value)
{
    if (value.contains(QChar(u'\0')))
        return std::nullopt;
    // Stateless makes a high surrogate at the very end an error now, instead of being held back
    // for a next call.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // encode() is lazy: the conversion runs when its result becomes a QByteArray. With `auto`
    // here, hasError() would be asked before anything was encoded.
    QByteArray bytes = encoder.encode(value);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

// Invalid bytes give nothing rather than text with replacement characters, so load() treats such
// an entry like a missing one.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void removeLegacyCopy(const QString &account)
{
    UserSettings &settings = UserSettings::instance();
    const QString key = legacySettingsKey(account);
    if (settings.contains(key))
        settings.remove(key);
}

void systemLog(const QString &line)
{
    // The line goes in as an argument, so a percent sign in an account name or error message is
    // not read as a format.
    qWarning("%s", qUtf8Printable(line));
}

} // namespace

QString providerAccount(const QString &providerId)
{
    return providerId + QStringLiteral("_api_key");
}

QString legacySettingsKey(const QString &account)
{
    return QString(SettingsKeys::legacySecretPrefix) + account;
}

void save(const QString &account, const QString &value)
{
    const std::optional<QByteArray> bytes = losslessUtf8(value);
    if (!bytes)
        throw KeychainError::encodingFailed();
    if (const auto failure = SecretService::store(account, *bytes))
        throw KeychainError::saveFailed(failure->code, failure->message);
    // No record of the log may hold a key the keychain holds.
    DiagnosticLogger::rememberSecret(value);
    // Last on purpose: when encoding or storing throws, the settings copy is still there.
    removeLegacyCopy(account);
}

std::optional<QString> load(const QString &account)
{
    const SecretService::LookupResult stored = SecretService::lookup(account);
    if (stored.status == SecretService::LookupResult::Status::Found) {
        const std::optional<QString> text = strictUtf8(stored.secret);
        if (text && !text->isEmpty()) {
            DiagnosticLogger::rememberSecret(*text);
            return text;
        }
    }

    const std::optional<QString> legacy = UserSettings::instance().optionalString(legacySettingsKey(account));
    if (!legacy || legacy->isEmpty())
        return std::nullopt;
    DiagnosticLogger::rememberSecret(*legacy);
    try {
        // On success save() also removes the settings copy. On failure the copy stays, the value
        // is returned all the same, and the next load tries the migration again.
        save(account, *legacy);
    } catch (const KeychainError &error) {
        systemLog(QStringLiteral("[KeychainHelper] Migration failed for key '") + account + QStringLiteral("': ")
            + error.message() + QStringLiteral(" — value retained in UserDefaults"));
    }
    return legacy;
}

void deleteKey(const QString &account)
{
    const SecretService::ClearResult cleared = SecretService::clear(account);
    if (cleared.status == SecretService::ClearResult::Status::Failed) {
        // The code alone means little outside its GError domain, so the message follows it.
        systemLog(QStringLiteral("[KeychainHelper] Delete failed for key '") + account + QStringLiteral("': OSStatus ")
            + QString::number(cleared.failure.code) + QStringLiteral(" (") + cleared.failure.message
            + QStringLiteral(")"));
    }
    // A plain copy left behind would bring the deleted key back at the next load.
    removeLegacyCopy(account);
}

} // namespace kestrune::KeychainHelper
