#include "core/KeychainHelper.h"
#include "core/SecretScrubber.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestSecretScrubber : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void patterns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("scrubbed");
        const auto row = [](const char *name, const char *text, const char *scrubbed) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(scrubbed);
        };
        row("openai", "key sk-proj-AbC123xyz789_-q failed", "key [redacted] failed");
        row("anthropic", "sk-ant-api03-aaaaBBBBccccDDDD", "[redacted]");
        row("google", "AIzaSyA1b2C3d4E5f6G7h8", "[redacted]");
        row("groq", "(gsk_0123456789abcdef)", "([redacted])");
        row("xai", "xai-ABCDEFGH12345678 end", "[redacted] end");
        row("fireworks", "fw_3ZmK9pQ2rT7vX1", "[redacted]");
        row("bearer", "sent Bearer eyJhbGciOi.J9.abc-_= to", "sent Bearer [redacted] to");
        row("authorization header", "Authorization: Basic dXNlcjpwYXNz\nnext", "Authorization: [redacted]\nnext");
        row("api key header", "X-Api-Key:abc123 rest", "X-Api-Key:[redacted]");
        row("query values", "GET /s?q=cats&key=AbC123&api_key=zz9&token=t0k#f",
            "GET /s?q=cats&key=[redacted]&api_key=[redacted]&token=[redacted]#f");
        row("json members",
            "{\"api_key\": \"k1\", \"apiKey\":\"k2\", \"access_token\" : \"t\\\"q\", \"client_secret\": \"s\", "
            "\"password\": \"p\", \"name\": \"n\"}",
            "{\"api_key\": \"[redacted]\", \"apiKey\":\"[redacted]\", \"access_token\" : \"[redacted]\", "
            "\"client_secret\": \"[redacted]\", \"password\": \"[redacted]\", \"name\": \"n\"}");
        row("name: value lines", "api_key: k1\n  token: t1\nsecret: s1\nDB_PASSWORD: hunter2 rest\ntokens: 5",
            "api_key: [redacted]\n  token: [redacted]\nsecret: [redacted]\nDB_PASSWORD: [redacted] rest\ntokens: 5");
        row("url user-info", "fetch https://alice:pa55w0rd@example.com/x and http://host:8080/a@b",
            "fetch https://alice:[redacted]@example.com/x and http://host:8080/a@b");
        row("web search key header", "X-Subscription-Token: BSAabc123 tail\nnext",
            "X-Subscription-Token: [redacted]\nnext");
        row("api-key header", "api-key:azure0123", "api-key:[redacted]");
        row("secret and password query values", "?client_secret=abc&password=pw&q=1",
            "?client_secret=[redacted]&password=[redacted]&q=1");
        row("github token", "ghp_0123456789abcdefghijKLMNOPQRSTUVwxyz", "[redacted]");
        row("github fine-grained token", "github_pat_11ABCDEFG0123456789_abcdefghij", "[redacted]");
        row("hugging face token", "use hf_AbCdEfGhIjKlMnOpQrStUvWxYz012345 now", "use [redacted] now");
        row("perplexity key", "pplx-0123456789abcdef0123456789abcdef", "[redacted]");
        row("upper-case prefix", "SK-PROJ-ABCDEF123456", "[redacted]");
        row("key without a prefix", "key Zq8mN2pL5xR7tV1wY4bC6dF9gH3jK0sA failed", "key [redacted] failed");
        row("names and hashes stay",
            "HF_HUB_OFFLINE hf_transfer tst_DiagnosticCentreViewModel 3f786850e387550fdab836ed7e6dc881de23001b "
            "123e4567-e89b-12d3-a456-426614174000",
            "HF_HUB_OFFLINE hf_transfer tst_DiagnosticCentreViewModel 3f786850e387550fdab836ed7e6dc881de23001b "
            "123e4567-e89b-12d3-a456-426614174000");
        row("ordinary words stay", "the task-list ran a risk-free sk- check; keyboard=ok",
            "the task-list ran a risk-free sk- check; keyboard=ok");
        row("short prefix body stays", "sk-short", "sk-short");
    }
    void patterns()
    {
        QFETCH(QString, text);
        QFETCH(QString, scrubbed);
        QCOMPARE(SecretScrubber().scrub(text), scrubbed);
    }

    void storedValues()
    {
        // A value under 8 characters would match ordinary words and stays; a longer one goes
        // whole even when a shorter stored value is part of it.
        const SecretScrubber scrubber({QStringLiteral("plain1234567"), QStringLiteral("plain1234567890"),
            QStringLiteral("short"), QStringLiteral("  padded-secret \n")});
        QCOMPARE(scrubber.scrub(QStringLiteral("a plain1234567890 b plain1234567 c short d padded-secret")),
            QStringLiteral("a [redacted] b [redacted] c short d [redacted]"));
    }

    // Against a keyring of its own: the providers' accounts are the same in every test program.
    void keyFromTheKeychain()
    {
        if (!PrivateKeyring::isInside()) {
            if (!PrivateKeyring::isAvailable())
                QSKIP("A private keyring needs dbus-run-session and gnome-keyring-daemon");
            QByteArray output;
            QVERIFY2(PrivateKeyring::run(QStringLiteral("keyFromTheKeychain"), &output), output.constData());
            return;
        }
        TestEnvironment env;
        // No known prefix: only the stored value can find it.
        KeychainHelper::save(QStringLiteral("anthropic_api_key"), QStringLiteral("plainKeyWithoutPrefix42"));
        const SecretScrubber scrubber
            = SecretScrubber::fromKeychain({QStringLiteral("anthropic_api_key"), QStringLiteral("nobody_api_key")});
        QCOMPARE(scrubber.scrub(QStringLiteral("my key plainKeyWithoutPrefix42 fails")),
            QStringLiteral("my key [redacted] fails"));
        KeychainHelper::deleteKey(QStringLiteral("anthropic_api_key"));
    }
};

QTEST_GUILESS_MAIN(TestSecretScrubber)
#include "tst_SecretScrubber.moc"
