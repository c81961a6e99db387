/*
 * Maps a provider id to a ready model client through one static table, whose rows say which client
 * class serves the id and where it connects. Lookups go through rowFor(), then split on isLocal():
 * hosted rows need a stored key, local rows need an address that validatedBaseURL() accepts.
 * endpoint() applies the same address rule without building a client, so both report the same
 * server for the same address text. Supporting another service that an existing client can talk to
 * takes just a new row.
 */
#include "providers/ProviderRegistry.h"

#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "providers/AnthropicProvider.h"
#include "providers/AnthropicWireFormat.h"
#include "providers/GeminiProvider.h"
#include "providers/GeminiWireFormat.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "providers/OpenAIWireFormat.h"
#include "providers/ZunfaProvider.h"

namespace kestrune {

namespace {

// Which client class a row is built with. Several ids can share one: "groq" and "mistral" both run
// on the OpenAI client and differ only in name, key and base URL.
enum class Client { Anthropic, OpenAI, Gemini, Ollama, Zunfa };

// A hosted row leaves both address fields empty and a local row leaves baseURL empty, so check
// isLocal() before relying on either.
struct Row {
    QString id;
    Client client;
    QString displayName;
    QUrl baseURL; // of a hosted service; empty for Gemini, whose client has its own endpoint
    QString addressSetting; // of a local server
    QString defaultAddress; // of a local server
};

Row hosted(const QString &id, Client client, const QString &displayName, const QUrl &baseURL)
{
    return Row {id, client, displayName, baseURL, QString(), QString()};
}

Row local(
    const QString &id, Client client, const QString &displayName, const QString &setting, const QString &defaultAddress)
{
    return Row {id, client, displayName, QUrl(), setting, defaultAddress};
}

// One row per provider id, in the order ids are looked up. Built once, on first use; the
// clients append their own request paths to these base URLs.
const QList<Row> &table()
{
    static const QList<Row> rows {
        hosted(QStringLiteral("anthropic"), Client::Anthropic, QStringLiteral("Anthropic"), AnthropicWire::baseURL()),
        hosted(QStringLiteral("openai"), Client::OpenAI, QStringLiteral("OpenAI"), OpenAIWire::baseURL()),
        hosted(QStringLiteral("gemini"), Client::Gemini, QStringLiteral("Google Gemini"), QUrl()),
        hosted(QStringLiteral("groq"), Client::OpenAI, QStringLiteral("Groq"),
            QUrl(QStringLiteral("https://api.groq.com/openai"))),
        hosted(QStringLiteral("xai"), Client::OpenAI, QStringLiteral("xAI (Grok)"),
            QUrl(QStringLiteral("https://api.x.ai"))),
        hosted(QStringLiteral("mistral"), Client::OpenAI, QStringLiteral("Mistral"),
            QUrl(QStringLiteral("https://api.mistral.ai"))),
        hosted(QStringLiteral("deepseek"), Client::OpenAI, QStringLiteral("DeepSeek"),
            QUrl(QStringLiteral("https://api.deepseek.com"))),
        hosted(QStringLiteral("qwen"), Client::OpenAI, QStringLiteral("Alibaba Qwen"),
            QUrl(QStringLiteral("https://dashscope-intl.aliyuncs.com/compatible-mode"))),
        hosted(QStringLiteral("fireworks"), Client::OpenAI, QStringLiteral("Fireworks AI"),
            QUrl(QStringLiteral("https://api.fireworks.ai/inference"))),
        local(QStringLiteral("ollama"), Client::Ollama, QStringLiteral("Ollama (Local)"),
            QString(SettingsKeys::ollamaURL), ProviderRegistry::defaultOllamaURL),
        local(QStringLiteral("zunfa"), Client::Zunfa, QStringLiteral("Zunfa Local Server"),
            QString(SettingsKeys::zunfaURL), ProviderRegistry::defaultZunfaURL),
    };
    return rows;
}

// Decides by client, not by which fields are filled. A new client for a local server must be added
// here, or provider() would ask the keychain for its key.
bool isLocal(const Row &row)
{
    return row.client == Client::Ollama || row.client == Client::Zunfa;
}

// The pointer leads into the static table, so it stays valid after the call. Matching is
// case-sensitive: "OpenAI" finds no row, "openai" does.
const Row *rowFor(const QString &id)
{
    for (const Row &row : table()) {
        if (id == row.id)
            return &row;
    }
    return nullptr;
}

ModelProviderPtr keyedProvider(const Row &row)
{
    // The key is used exactly as stored; a missing or empty one gives no provider.
    const std::optional<QString> key = KeychainHelper::load(KeychainHelper::providerAccount(row.id));
    if (!key || key->isEmpty())
        return nullptr;
    switch (row.client) {
    case Client::Anthropic:
        return std::make_shared<AnthropicProvider>(row.id, row.displayName, *key, row.baseURL);
    case Client::OpenAI:
        return std::make_shared<OpenAIProvider>(row.id, row.displayName, *key, row.baseURL);
    case Client::Gemini:
        return std::make_shared<GeminiProvider>(row.id, row.displayName, *key);
    // provider() sends local rows to localProvider(), so these cases are listed just to keep the
    // switch complete without a default.
    case Client::Ollama:
    case Client::Zunfa:
        break;
    }
    return nullptr;
}

ModelProviderPtr localProvider(const Row &row, QString *reason)
{
    // An absent setting becomes the default here; one stored as an empty text passes through and
    // is replaced in validatedBaseURL().
    const QString address = UserSettings::instance().optionalString(row.addressSetting).value_or(row.defaultAddress);
    const std::optional<QUrl> baseURL = ProviderRegistry::validatedBaseURL(address, row.defaultAddress);
    if (!baseURL) {
        // Name and address go in with a single arg() call, so a "%1" typed into the address is
        // shown as typed instead of being replaced.
        if (reason) {
            *reason = QStringLiteral("The server address for %1 is not a valid http:// or https:// URL: \"%2\". "
                                     "Correct it in Settings > Model.")
                          .arg(row.displayName, address);
        }
        return nullptr;
    }
    // isLocal() admits just two clients, so whatever is not Ollama here is Zunfa.
    if (row.client == Client::Ollama)
        return std::make_shared<OllamaProvider>(row.id, row.displayName, *baseURL);
    return std::make_shared<ZunfaProvider>(row.id, row.displayName, *baseURL);
}

} // namespace

QList<ProviderRegistry::ProviderInfo> ProviderRegistry::catalogue()
{
    QList<ProviderInfo> providers;
    for (const Row &row : table())
        providers.append(ProviderInfo {row.id, row.displayName, !isLocal(row)});
    return providers;
}

// The answer depends on the client, so each row on the OpenAI client gives true, whichever model
// is chosen.
bool ProviderRegistry::takesImages(const QString &id)
{
    const Row *row = rowFor(id);
    return !row || row->client == Client::Anthropic || row->client == Client::OpenAI;
}

// The local rows of table() copy these two, so they must be initialised before the first lookup.
const QString ProviderRegistry::defaultOllamaURL = QStringLiteral("http://localhost:11434");
const QString ProviderRegistry::defaultZunfaURL = QStringLiteral("http://localhost:11435");

const ProviderRegistry &ProviderRegistry::shared()
{
    static const ProviderRegistry registry;
    return registry;
}

ModelProviderPtr ProviderRegistry::provider(const QString &id, QString *reason) const
{
    // Cleared before any lookup, so a caller that reuses its string never shows the text of an
    // earlier failure.
    if (reason)
        reason->clear();
    const Row *row = rowFor(id);
    if (!row)
        return nullptr;
    if (isLocal(*row))
        return localProvider(*row, reason);
    return keyedProvider(*row);
}

std::optional<QUrl> ProviderRegistry::validatedBaseURL(const QString &candidate, const QString &defaultURL)
{
    if (candidate.isEmpty())
        return QUrl(defaultURL);
    // Strict mode refuses malformed text instead of repairing it. "localhost" alone is relative
    // and stops at the next check; "localhost:11434" parses with "localhost" as its scheme and is
    // refused by the scheme test.
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // A URL such as "http:11434" names no server at all.
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> ProviderRegistry::endpoint(const QString &id, const std::optional<QString> &address)
{
    const Row *row = rowFor(id);
    if (!row)
        return std::nullopt;
    // The address comes from the caller, not from the settings, so text that has not been saved
    // yet can be checked too.
    if (isLocal(*row))
        return validatedBaseURL(address.value_or(row->defaultAddress), row->defaultAddress);
    // Gemini's row holds an empty URL, so this must come before the general return below.
    if (row->client == Client::Gemini)
        return GeminiWire::baseURL();
    return row->baseURL;
}

QString ProviderRegistry::addressSetting(const QString &id)
{
    const Row *row = rowFor(id);
    return row ? row->addressSetting : QString();
}

} // namespace kestrune
