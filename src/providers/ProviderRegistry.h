#pragma once

#include "core/ModelProvider.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace kestrune {

// Builds the model provider for a provider id, as stored in the "selectedProvider" setting:
// the client with its display name, its key from the keychain and its endpoint. It keeps no
// state and caches nothing: each call reads the keychain and the settings afresh, so a key or
// address changed in the settings applies to the next provider built. Main thread.
class ProviderRegistry {
public:
    static const QString defaultOllamaURL; // "http://localhost:11434"
    static const QString defaultZunfaURL; // "http://localhost:11435"

    static const ProviderRegistry &shared();

    // The provider for `id` (compared exactly), or nothing: for an unknown id, for a keyed
    // provider without a stored key, and for a local server whose address setting is not a
    // usable http or https URL. Only in that last case is `reason` set to a text for the user
    // saying which address is wrong; otherwise it is emptied. Callers word the other cases
    // themselves.
    ModelProviderPtr provider(const QString &id, QString *reason = nullptr) const;

    // The base URL of a local server from its address setting: an empty text stands for the
    // default; anything else must parse as an http or https URL with a host (the scheme in any
    // letter case), and is then used as typed, with its port and path. Nothing for any other
    // text: the provider is not built rather than sending a request somewhere unchecked.
    static std::optional<QUrl> validatedBaseURL(const QString &candidate, const QString &defaultURL);

    // Where the requests for `id` go, found without connecting: a hosted service's base URL
    // (Gemini's own endpoint included), or a local server's from `address`, its address
    // setting as stored (absent: the default). Nothing for an unknown id and for a local
    // address that validatedBaseURL refuses.
    static std::optional<QUrl> endpoint(const QString &id, const std::optional<QString> &address = std::nullopt);
    // The setting that holds a local server's address; empty for a hosted service and for an
    // unknown id.
    static QString addressSetting(const QString &id);

    // Every provider id with its display name; a local server needs no key.
    struct ProviderInfo {
        QString id;
        QString displayName;
        bool needsKey = true;
    };
    static QList<ProviderInfo> catalogue();

    // Whether the wire format of `id` carries the images of a message. Gemini's, Ollama's and
    // Zunfa's requests leave them out; an unknown id (which gives no provider) counts as taking
    // them, as nothing is sent to it.
    static bool takesImages(const QString &id);

private:
    ProviderRegistry() = default;
};

} // namespace kestrune
