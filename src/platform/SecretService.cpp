// libsecret's GLib headers come first: GDBus declares members named like Qt's keywords.
#include <libsecret/secret.h>

#include "platform/SecretService.h"

namespace kestrune::SecretService {

namespace {

const SecretSchema *schema()
{
    static const SecretSchema kestruneSchema = {
        "com.kestrune.app.GenericPassword",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kestruneSchema;
}

// Every call goes with this: once the quit cancels it, a call under way returns at once and a
// later one fails at once, so no thread is held by a keyring that does not answer.
GCancellable *quitCancellable()
{
    static GCancellable *const cancellable = g_cancellable_new();
    return cancellable;
}

// Takes ownership of the GError.
Failure failureFrom(GError *error)
{
    Failure failure;
    if (error) {
        failure.code = error->code;
        failure.message = QString::fromUtf8(error->message);
        g_error_free(error);
    } else {
        failure.code = -1;
        failure.message = QStringLiteral("Unknown Secret Service failure");
    }
    return failure;
}

} // namespace

std::optional<Failure> store(const QString &account, const QByteArray &secret)
{
    // The text API stores a NUL-terminated string; a NUL inside would silently cut the secret.
    if (secret.contains('\0'))
        return Failure {-1, QStringLiteral("The secret contains a NUL character")};
    const QByteArray accountUtf8 = account.toUtf8();
    const QByteArray label = QByteArrayLiteral("Kestrune: ") + accountUtf8;
    GError *error = nullptr;
    const gboolean stored
        = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(),
            quitCancellable(), &error, "service", serviceName, "account", accountUtf8.constData(), nullptr);
    if (stored && !error)
        return std::nullopt;
    return failureFrom(error);
}

LookupResult lookup(const QString &account)
{
    const QByteArray accountUtf8 = account.toUtf8();
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(
        schema(), quitCancellable(), &error, "service", serviceName, "account", accountUtf8.constData(), nullptr);
    LookupResult result;
    if (error) {
        if (secret)
            secret_password_free(secret);
        result.status = LookupResult::Status::Failed;
        result.failure = failureFrom(error);
    } else if (secret) {
        result.status = LookupResult::Status::Found;
        result.secret = QByteArray(secret);
        // Wipes libsecret's copy of the secret before freeing it.
        secret_password_free(secret);
    }
    return result;
}

ClearResult clear(const QString &account)
{
    const QByteArray accountUtf8 = account.toUtf8();
    GError *error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        schema(), quitCancellable(), &error, "service", serviceName, "account", accountUtf8.constData(), nullptr);
    ClearResult result;
    if (error) {
        result.status = ClearResult::Status::Failed;
        result.failure = failureFrom(error);
    } else {
        result.status = removed ? ClearResult::Status::Removed : ClearResult::Status::NotFound;
    }
    return result;
}

void abandonCalls()
{
    g_cancellable_cancel(quitCancellable());
}

void resumeCallsForTesting()
{
    g_cancellable_reset(quitCancellable());
}

} // namespace kestrune::SecretService
