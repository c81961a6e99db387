#pragma once

#include <QString>
#include <optional>

namespace kestrune::KeychainHelper {

// API keys live in the desktop's Secret Service, one item per account name (service
// "com.kestrune.app"). Every operation is synchronous, keeps no state and may run on any thread.
// Failures go to the system log (never with the key in them), not to the diagnostic log.
// Declared here so that every layer can keep keys; platform/KeychainHelper.cpp implements it
// over the Secret Service.

// Stores `value` as the key of `account`, replacing the old one in the same write, so a failed
// save leaves the old key in place. On success any legacy plain copy is removed.
// Throws KeychainError.
void save(const QString &account, const QString &value);

// The stored key; failing that, a legacy plain copy from the settings, which is moved into the
// keychain on the way. An empty key counts as none. Never throws.
std::optional<QString> load(const QString &account);

// Removes the key of `account` and any legacy plain copy of it. Never throws.
void deleteKey(const QString &account);

// The account of a provider's key: its id followed by "_api_key".
QString providerAccount(const QString &providerId);

// The settings key of a legacy plain copy: "kestrune.secure." followed by the account.
QString legacySettingsKey(const QString &account);

} // namespace kestrune::KeychainHelper
