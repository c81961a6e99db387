/*
 * Checks what the registry builds for a provider id: which class, and with which key, address and
 * display name. The ids fall into three groups: unknown ones give no provider and no reason, keyed
 * ones need a non-empty key in the keyring, and local servers take their address from a setting or
 * a default and explain a bad address in the reason. describe() flattens the different provider
 * classes into one struct, so that a single slot can compare them all. The last slot goes further
 * and streams from loopback servers to see that the configured address is really used. Accounts
 * written to the keyring are noted in m_accounts, which cleanup() empties again.
 */
#include "core/KeychainHelper.h"
#include "core/UserSettings.h"
#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "providers/ProviderRegistry.h"
#include "providers/ZunfaProvider.h"
#include "support/LoopbackHttpServer.h"
#include "support/MachineOffers.h"
#include "support/ModelStreamCollector.h"
#include "support/ProviderFixtures.h"
#include "support/RecordedStream.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

bool secretServiceRunning()
{
    // The connection is tested first, since without one there is no bus interface to ask. Only a
    // service that holds the name right now counts, not one the bus could start on demand.
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
}

// The fields every provider type carries, read through its own type.
struct Built {
    QString type;
    QString id;
    QString displayName;
    // Left empty for the local servers, for which describe() reads no key.
    QString apiKey;
    // For Gemini this is the endpoint, as that class is read through endpoint() instead of
    // baseURL().
    QString baseURL;
};

// Tries one concrete class after another, and the first cast that succeeds decides the type name.
// The provider must not be null, because the fallback at the end still calls it. If one of these
// classes ever came to derive from another, the derived one would have to be tried first.
Built describe(const ModelProviderPtr &provider)
{
    if (const auto *p = dynamic_cast<const AnthropicProvider *>(provider.get()))
        return {QStringLiteral("AnthropicProvider"), p->id(), p->displayName(), p->apiKey(), p->baseURL().toString()};
    if (const auto *p = dynamic_cast<const OpenAIProvider *>(provider.get()))
        return {QStringLiteral("OpenAIProvider"), p->id(), p->displayName(), p->apiKey(), p->baseURL().toString()};
    if (const auto *p = dynamic_cast<const GeminiProvider *>(provider.get()))
        return {QStringLiteral("GeminiProvider"), p->id(), p->displayName(), p->apiKey(), p->endpoint().toString()};
    if (const auto *p = dynamic_cast<const OllamaProvider *>(provider.get()))
        return {QStringLiteral("OllamaProvider"), p->id(), p->displayName(), QString(), p->baseURL().toString()};
    if (const auto *p = dynamic_cast<const ZunfaProvider *>(provider.get()))
        return {QStringLiteral("ZunfaProvider"), p->id(), p->displayName(), QString(), p->baseURL().toString()};
    return {QStringLiteral("unknown"), provider->id(), provider->displayName(), QString(), QString()};
}

// Asks the registry again on each call. The tests rely on this to see a key or an address that was
// changed between two calls.
ModelProviderPtr build(const QString &id, QString *reason = nullptr)
{
    return ProviderRegistry::shared().provider(id, reason);
}

} // namespace

class TestProviderRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this after each slot and each data row, also after a failed check has left the
    // slot early, so keys are removed in that case too.
    void cleanup()
    {
        // Other tests share this keyring: leave no key behind.
        for (const QString &account : std::as_const(m_accounts))
            KeychainHelper::deleteKey(account);
        m_accounts.clear();
    }

    void idsOutsideTheTable_data()
    {
        // Ids are matched exactly: neither the case nor a blank at the end is evened out, so
        // "ollama " is as unknown as "llama".
        QTest::addColumn<QString>("id");
        QTest::newRow("capital letter") << "Anthropic";
        QTest::newRow("empty") << "";
        QTest::newRow("trailing blank") << "ollama ";
        QTest::newRow("unknown") << "llama";
    }

    void idsOutsideTheTable()
    {
        QFETCH(QString, id);
        TestEnvironment env;
        // Starts with text in it so that the check below proves the registry clears the reason; an
        // untouched string would still read "left over".
        QString reason = QStringLiteral("left over");
        QVERIFY(!build(id, &reason));
        QVERIFY(reason.isEmpty());
    }

    void keyedProviders_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("baseURL");
        // Names each row after its id, so the ids must stay distinct for a failure to point at one
        // provider.
        const auto row = [](const char *id, const char *type, const char *displayName, const char *baseURL) {
            QTest::newRow(id) << QString::fromUtf8(id) << QString::fromUtf8(type) << QString::fromUtf8(displayName)
                              << QString::fromUtf8(baseURL);
        };
        row("anthropic", "AnthropicProvider", "Anthropic", "https://api.anthropic.com");
        row("openai", "OpenAIProvider", "OpenAI", "https://api.openai.com");
        // The Gemini client keeps its own fixed endpoint.
        row("gemini", "GeminiProvider", "Google Gemini", "https://generativelanguage.googleapis.com");
        row("groq", "OpenAIProvider", "Groq", "https://api.groq.com/openai");
        row("xai", "OpenAIProvider", "xAI (Grok)", "https://api.x.ai");
        row("mistral", "OpenAIProvider", "Mistral", "https://api.mistral.ai");
        row("deepseek", "OpenAIProvider", "DeepSeek", "https://api.deepseek.com");
        row("qwen", "OpenAIProvider", "Alibaba Qwen", "https://dashscope-intl.aliyuncs.com/compatible-mode");
        row("fireworks", "OpenAIProvider", "Fireworks AI", "https://api.fireworks.ai/inference");
    }

    void keyedProviders()
    {
        QFETCH(QString, id);
        QFETCH(QString, type);
        QFETCH(QString, displayName);
        QFETCH(QString, baseURL);
        // Without a Secret Service no key can be stored, so the row is skipped instead of failing
        // for a reason that lies in the machine.
        if (!secretServiceRunning())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, QStringLiteral("No Secret Service on the session bus"));
        TestEnvironment env;
        const QString account = KeychainHelper::providerAccount(id);
        // Pins the account name, for example "groq_api_key". Keys stored under one name are not
        // found under another, so changing the pattern would cut users off from the keys they have
        // saved.
        QCOMPARE(account, id + QStringLiteral("_api_key"));
        // Noted before the first save, so that cleanup() knows the account even if a check below
        // fails.
        m_accounts.append(account);

        QVERIFY(!build(id)); // no key stored
        KeychainHelper::save(account, QString());
        QVERIFY(!build(id)); // an empty key

        KeychainHelper::save(account, QStringLiteral(" "));
        const ModelProviderPtr blank = build(id);
        QVERIFY(blank);
        QCOMPARE(describe(blank).apiKey, QStringLiteral(" ")); // used as stored, not trimmed

        // The id inside the key tells the accounts apart if the wrong one were read, and the
        // letters outside ASCII show that the text survives the keyring unchanged.
        const QString key = QStringLiteral("sk-%1-Ünïcode").arg(id);
        KeychainHelper::save(account, key);
        QString reason = QStringLiteral("left over");
        const Built built = describe(build(id, &reason));
        QCOMPARE(built.type, type);
        QCOMPARE(built.id, id);
        QCOMPARE(built.displayName, displayName);
        QCOMPARE(built.apiKey, key);
        QCOMPARE(built.baseURL, baseURL);
        QVERIFY(reason.isEmpty());

        KeychainHelper::deleteKey(account);
        QVERIFY(!build(id)); // nothing is cached
    }

    void localServers_data()
    {
        QTest::addColumn<QString>("id");
        // No value means that the setting is not written at all, which is a different case from
        // the empty text in the third row, though both lead to the default address.
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<QString>("baseURL"); // empty: no provider
        const auto none = std::optional<QString>();
        const auto set = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
        QTest::newRow("ollama, no setting") << "ollama" << none << "http://localhost:11434";
        QTest::newRow("zunfa, no setting") << "zunfa" << none << "http://localhost:11435";
        QTest::newRow("empty text is no address") << "ollama" << set("") << "http://localhost:11434";
        QTest::newRow("a server elsewhere on the network")
            << "zunfa" << set("https://studio.lan:11435/proxy") << "https://studio.lan:11435/proxy";
        // Scheme and host come back in lower case, while the path keeps its capitals and its slash
        // at the end.
        QTest::newRow("upper-case scheme, port, path with a slash")
            << "ollama" << set("HTTP://LocalHost:8080/Base/Path/") << "http://localhost:8080/Base/Path/";
        QTest::newRow("host and port without a scheme") << "ollama" << set("localhost:11434") << "";
        QTest::newRow("ftp") << "ollama" << set("ftp://localhost:11434") << "";
        QTest::newRow("a scheme that only starts with http") << "zunfa" << set("httpx://localhost:11435") << "";
        // The scheme is right here, but without the two slashes 11435 is a path and the host is
        // empty, so the scheme alone is not enough to accept an address.
        QTest::newRow("http without a host") << "zunfa" << set("http:11435") << "";
        QTest::newRow("blank inside") << "ollama" << set("http://local host:11434") << "";
        QTest::newRow("not a URL at all") << "ollama" << set("::") << "";
    }

    void localServers()
    {
        QFETCH(QString, id);
        QFETCH(std::optional<QString>, setting);
        QFETCH(QString, baseURL);
        TestEnvironment env;
        // Gives "ollamaURL" or "zunfaURL", the names under which the registry looks up the
        // addresses.
        const QString key = id + QStringLiteral("URL");
        if (setting)
            UserSettings::instance().setValue(key, *setting);

        QString reason = QStringLiteral("left over");
        const ModelProviderPtr provider = build(id, &reason);
        if (baseURL.isEmpty()) {
            QVERIFY(!provider);
            const QString name = id == QLatin1String("ollama") ? QStringLiteral("Ollama (Local)")
                                                               : QStringLiteral("Zunfa Local Server");
            // The message quotes the setting as the user typed it. Reading *setting relies on each
            // row without a base URL having a setting; a new refused row must have one too.
            // Passing both texts to a single arg() call keeps a percent sign in the address from
            // being taken for a placeholder.
            QCOMPARE(reason,
                QStringLiteral("The server address for %1 is not a valid http:// or https:// URL: \"%2\". "
                               "Correct it in Settings > Model.")
                    .arg(name, *setting));
        } else {
            QVERIFY(provider);
            QVERIFY(reason.isEmpty());
            const Built built = describe(provider);
            QCOMPARE(built.type, id == QLatin1String("ollama") ? "OllamaProvider" : "ZunfaProvider");
            QCOMPARE(built.id, id);
            QCOMPARE(built.baseURL, baseURL);
        }
        // The setting itself is left as it was.
        QCOMPARE(UserSettings::instance().optionalString(key), setting);
    }

    void displayNamesOfLocalServers()
    {
        TestEnvironment env;
        // Checked on providers that were built, since the rows above see these names only inside
        // the message for a refused address.
        QCOMPARE(build(QStringLiteral("ollama"))->displayName(), QStringLiteral("Ollama (Local)"));
        QCOMPARE(build(QStringLiteral("zunfa"))->displayName(), QStringLiteral("Zunfa Local Server"));
    }

    // Built from the settings, the client talks to the configured address; a changed address
    // applies to the next provider built.
    void localProvidersTalkToTheConfiguredServer()
    {
        TestEnvironment env;
        LoopbackHttpServer ollama;
        ollama.respondAlways(Response::text(200, RecordedStream::fixture("ollama", "text_only.ndjson")));
        LoopbackHttpServer zunfa;
        zunfa.respondAlways(Response::eventStream({RecordedStream::fixture("zunfa", "text_only.sse")}));
        const QList<Message> hello = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Hi"))};

        // The path serves two ends: it tells the two requests to this server apart, and it shows
        // that a path in the setting is kept in front of /api/chat.
        UserSettings::instance().setValue(QStringLiteral("ollamaURL"), ollama.baseUrl() + QStringLiteral("/first"));
        UserSettings::instance().setValue(QStringLiteral("zunfaURL"), zunfa.baseUrl());
        // The last summary line holds the stop reason and the counts that belong to the recorded
        // reply, so it proves the reply was read to its end. A new recording means new numbers
        // here.
        QCOMPARE(collectAll(build(QStringLiteral("ollama"))->stream(hello, std::nullopt, {}, "llama3.2", 100))
                     .summary()
                     .last(),
            QStringLiteral("done: end_turn 26/8"));
        QCOMPARE(collectAll(build(QStringLiteral("zunfa"))->stream(hello, std::nullopt, {}, "m", 100)).summary().last(),
            QStringLiteral("done: end_turn 31/9"));

        UserSettings::instance().setValue(QStringLiteral("ollamaURL"), ollama.baseUrl() + QStringLiteral("/second"));
        // Run only for the request it sends; the reply is the same as before and is not looked at.
        collectAll(build(QStringLiteral("ollama"))->stream(hello, std::nullopt, {}, "llama3.2", 100));
        // The number of requests is checked before they are indexed, so a missing one fails the
        // test instead of reading past the end.
        QCOMPARE(ollama.requests().size(), 2);
        QCOMPARE(ollama.requests()[0].path, QByteArray("/first/api/chat"));
        QCOMPARE(ollama.requests()[1].path, QByteArray("/second/api/chat"));
        QCOMPARE(zunfa.requests().size(), 1);
        QCOMPARE(zunfa.requests()[0].path, QByteArray("/v1/chat/completions"));
    }

private:
    // Accounts the current row may have written to the keyring; filled by keyedProviders() and
    // emptied by cleanup().
    QStringList m_accounts;
};

QTEST_GUILESS_MAIN(TestProviderRegistry)
#include "tst_ProviderRegistry.moc"
