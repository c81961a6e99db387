#pragma once

#include <QString>
#include <optional>

namespace kestrune::SecretService {

// Every item carries these two attributes: the application's service name and the account.
inline constexpr char serviceName[] = "com.kestrune.app";

// A failed call: the GError code (its domain's numbering) and libsecret's message.
struct Failure {
    qint32 code = 0;
    QString message;
};

// Stores `secret` as the item of `account` in the default collection. An item with the same
// attributes is replaced in the same call, so the old secret stays until the new one is written.
std::optional<Failure> store(const QString &account, const QByteArray &secret);

// The raw secret of `account`, exactly as stored.
struct LookupResult {
    enum class Status { Found, NotFound, Failed };
    Status status = Status::NotFound;
    QByteArray secret;
    Failure failure;
};
LookupResult lookup(const QString &account);

// Removes the item of `account`.
struct ClearResult {
    enum class Status { Removed, NotFound, Failed };
    Status status = Status::NotFound;
    Failure failure;
};
ClearResult clear(const QString &account);

// For the quit: the calls under way return at once, failed, and every later call fails at once.
// A keyring that owns its name but never answers (a stopped daemon, an unlock prompt left
// open) would otherwise hold each call, and the quit that waits for its thread, for D-Bus's
// time-out.
void abandonCalls();
// Tests only: a process that quit and goes on.
void resumeCallsForTesting();

} // namespace kestrune::SecretService
