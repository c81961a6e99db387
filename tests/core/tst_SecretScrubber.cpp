#include "core/KeychainHelper.h"
#include "core/SecretScrubber.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/SecretCorpus.h"
#include "support/SecretCorpusWide.h"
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
        row("api key header", "X-Api-Key:abc123 rest", "X-Api-Key:[redacted] rest");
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
            "X-Subscription-Token: [redacted] tail\nnext");
        row("signed header parameters",
            "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250601/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-date, Signature=fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024 "
            "sent",
            "Authorization: [redacted] sent");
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
        row("cookie headers", "Cookie: sid=abc123; theme=dark\nSet-Cookie: session=zz9; Path=/; HttpOnly\nok",
            "Cookie: [redacted]\nSet-Cookie: [redacted]\nok");
        row("name = value with blanks",
            "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG\npassword = hunter2\nDB_TOKEN= t0k rest\nretries = 3",
            "aws_secret_access_key = [redacted]\npassword = [redacted]\nDB_TOKEN= [redacted] rest\nretries = 3");
        row("quoted values", "export TOKEN=\"abc def\"; API_KEY='k 1'; secret = \"s\\\"q\" end",
            "export TOKEN=\"[redacted]\"; API_KEY='[redacted]'; secret = \"[redacted]\" end");
        row("yaml quoted password", "db:\n  password: \"pa ss:word\"\n  user: \"me\"",
            "db:\n  password: \"[redacted]\"\n  user: \"me\"");
        row("signed url parameters",
            "https://a.blob.example/c?sv=2022&sig=Abc%2Bdef%3D&se=1 "
            "https://s3.example/o?X-Amz-Signature=9f8e7d&X-Amz-Date=1",
            "https://a.blob.example/c?sv=2022&sig=[redacted]&se=1 "
            "https://s3.example/o?X-Amz-Signature=[redacted]&X-Amz-Date=1");
        row("oauth code and auth parameters", "/callback?code=4/0AX4Xf&state=s1 /api?auth=abc&x=1",
            "/callback?code=[redacted]&state=s1 /api?auth=[redacted]&x=1");
        row("code and auth outside a query stay", "exit code=1 auth=ok", "exit code=1 auth=ok");
        row("curl user password", "curl -s -u alice:s3cr3t https://h/x; curl --user bob:pw2 h",
            "curl -s -u alice:[redacted] https://h/x; curl --user bob:[redacted] h");
        row("mysql password", "mysql -u root -pS3cret! db\nmysql -u root -p db -P 3306",
            "mysql -u root -p[redacted] db\nmysql -u root -p db -P 3306");
        row("json authorization token", "{\"Authorization\":\"token 0123456789abcdef0123\",\"x\":\"y\"}",
            "{\"Authorization\":\"[redacted]\",\"x\":\"y\"}");
        row("key continued on the next line", "key sk-proj-AbC123xyz789\nQrS456tuV\nRetrying now",
            "key [redacted]\n[redacted]\nRetrying now");
        row("key continued after an escaped break", "failed: sk-proj-AbC123xyz789\\nQrS456tuV  (Chat.cpp:3)",
            "failed: [redacted]\\n[redacted]  (Chat.cpp:3)");
        row("key continued after a shell backslash", "export K=sk-proj-AbC123xyz789\\\nQrS456tuV\necho ok",
            "export K=[redacted]\\\n[redacted]\necho ok");
        row("key after an escaped break", "line one\\nsk-proj-AbC123xyz789 rest", "line one\\n[redacted] rest");
        // Base64 of a key line's width that a name calls an id or a digest stays; a key line alone
        // or after a secret's name goes.
        row("ids and digests of a key line's width stay",
            "<HostId>pU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX9cfCmZ/a/lkyU=</HostId>\n"
            "< x-amz-id-2: PNZUr0361xQnoK6z/ukjL4ryIR+e5JHFsQvstVY7/B5vk0J+y8j+KVXlzY5G3I7Ut8J2TSpaTXY=\n"
            "integrity sha512:dwb4XYaQAkrWvaNAG+nIy8zJNfbNH2EiauFTOK4aNABNM7oNJGrATIGxuvI+O/nu9fefK0k0r4c=",
            "<HostId>pU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX9cfCmZ/a/lkyU=</HostId>\n"
            "< x-amz-id-2: PNZUr0361xQnoK6z/ukjL4ryIR+e5JHFsQvstVY7/B5vk0J+y8j+KVXlzY5G3I7Ut8J2TSpaTXY=\n"
            "integrity sha512:dwb4XYaQAkrWvaNAG+nIy8zJNfbNH2EiauFTOK4aNABNM7oNJGrATIGxuvI+O/nu9fefK0k0r4c=");
        row("key lines alone or after a secret's name go",
            "pU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX9cfCmZ/a/lkyU=\n"
            "x-amz-security-token: PNZUr0361xQnoK6z/ukjL4ryIR+e5JHFsQvstVY7/B5vk0J+y8j+KVXlzY5G3I7Ut8J2TSpaTXY=\n"
            "client_secret_id=dwb4XYaQAkrWvaNAG+nIy8zJNfbNH2EiauFTOK4aNABNM7oNJGrATIGxuvI+O/nu9fefK0k0r4c=",
            "[redacted]\nx-amz-security-token: [redacted]\nclient_secret_id=[redacted]");
        // A secret's described size keeps its number when the record's next field follows.
        row("a size before the next field stays", "WEBHOOK_SECRET:  48 bytes worker=3 state=running",
            "WEBHOOK_SECRET:  48 bytes worker=3 state=running");
        // Read as a terminal shows it; its colours stay where they were, those inside a secret
        // after the mark.
        row("colour codes around a name and its value",
            "\x1b[1;31mdb_password\x1b[0m=\x1b[32mhunter-22\x1b[0m rest",
            "\x1b[1;31mdb_password\x1b[0m=\x1b[32m[redacted]\x1b[0m rest");
        row("colour codes inside a value", "token=abc\x1b[4mdef123\x1b[0m x", "token=[redacted]\x1b[4m\x1b[0m x");
        row("colour codes as a log writes them", "\\x1B[33mapi_key\\x1B[0m: k3y-Val-99 \\u001b[0m(ok)",
            "\\x1B[33mapi_key\\x1B[0m: [redacted] \\u001b[0m(ok)");
        row("a hyperlink's address is read", "\x1b]8;;https://ops:Hyp3r-Pw@git.example.com/\x1b\\repo\x1b]8;;\x1b\\",
            "\x1b]8;;https://ops:[redacted]@git.example.com/\x1b\\repo\x1b]8;;\x1b\\");
        row("a word after a redacted line stays", "Authorization: Bearer abc\nRetrying\nHTTP",
            "Authorization: [redacted]\nRetrying\nHTTP");
    }
    void patterns()
    {
        QFETCH(QString, text);
        QFETCH(QString, scrubbed);
        QCOMPARE(SecretScrubber().scrub(text), scrubbed);
    }

    // Every secret shape of the corpus loses its secret, and keeps the parts around it.
    void corpusSecretsGo()
    {
        const QList<SecretShape> shapes = secretShapes() + widenedSecrets();
        QStringList failures;
        for (const SecretShape &shape : shapes) {
            const QString scrubbed = SecretScrubber().scrub(shape.text);
            QStringList wrong;
            for (const QString &secret : shape.secrets) {
                if (scrubbed.contains(secret))
                    wrong << QStringLiteral("left ") + secret;
            }
            for (const QString &kept : shape.kept) {
                if (!scrubbed.contains(kept))
                    wrong << QStringLiteral("lost ") + kept;
            }
            if (!scrubbed.contains(QStringLiteral("[redacted]")))
                wrong << QStringLiteral("says nothing was taken out");
            if (!wrong.isEmpty())
                failures << shape.name + QStringLiteral(": ") + wrong.join(QStringLiteral("; "))
                        + QStringLiteral("\n    => ") + scrubbed;
        }
        for (const QString &failure : std::as_const(failures))
            qWarning("%s", qPrintable(failure));
        qInfo("secret shapes taken out: %lld of %lld", qlonglong(shapes.size() - failures.size()),
            qlonglong(shapes.size()));
        QVERIFY2(failures.isEmpty(), "a secret shape kept its secret or lost its surroundings; see above");
    }

    // Every ordinary text of the corpus comes back with the parts a reader needs.
    void corpusOrdinaryTextStays()
    {
        const QList<OrdinaryText> texts = ordinaryTexts() + widenedLookAlikes();
        QStringList failures;
        for (const OrdinaryText &text : texts) {
            const QString scrubbed = SecretScrubber().scrub(text.text);
            QStringList lost;
            if (text.kept.isEmpty() && scrubbed != text.text)
                lost << QStringLiteral("changed");
            for (const QString &kept : text.kept) {
                if (!scrubbed.contains(kept))
                    lost << QStringLiteral("lost ") + kept;
            }
            if (!lost.isEmpty())
                failures << text.name + QStringLiteral(": ") + lost.join(QStringLiteral("; "))
                        + QStringLiteral("\n    => ") + scrubbed;
        }
        for (const QString &failure : std::as_const(failures))
            qWarning("%s", qPrintable(failure));
        qInfo("ordinary texts kept whole: %lld of %lld", qlonglong(texts.size() - failures.size()),
            qlonglong(texts.size()));
        QVERIFY2(failures.isEmpty(), "an ordinary text lost a part a reader needs; see above");
    }

    // Texts made of terminal escapes, their log-written forms and the openings of this
    // scrubber's readers in any order: a stored key and a vendor token planted in them never
    // come out, whatever an escape's last letter seems to cut off.
    void escapesCutNoSecret()
    {
        const QStringList parts {QStringLiteral("\x1b["), QStringLiteral("\x1b]"), QStringLiteral("\\x1B["), QStringLiteral("\\u001b]"),
            QStringLiteral("\x07"), QStringLiteral("\x1b\\"), QStringLiteral("m"), QStringLiteral(";"), QStringLiteral("31"),
            QStringLiteral("password="), QStringLiteral("'"), QStringLiteral("\""), QStringLiteral("{"), QStringLiteral("}"),
            QStringLiteral("\n"), QStringLiteral(" "), QStringLiteral("IDENTIFIED BY "), QStringLiteral("SET PASSWORD "),
            QStringLiteral("="), QStringLiteral("1) \"requirepass\"\n2) \""), QStringLiteral("b'"), QStringLiteral("Some(\""),
            QStringLiteral("0000: "), QStringLiteral("-----BEGIN CERTIFICATE-----"), QStringLiteral("-----END "),
            QStringLiteral("$ cat /run/secrets/x\n"), QStringLiteral("#0 a(1): PDO->__construct('"), QStringLiteral(","),
            QStringLiteral(")"), QStringLiteral("New value: "), QStringLiteral("---> PASS "), QStringLiteral("\x9b"),
            QStringLiteral("storedKeyNoShape0042"), QStringLiteral("abcDEF123xyz")};
        const SecretScrubber scrubber({QStringLiteral("storedKeyNoShape0042")});
        quint32 seed = 12345;
        const QString token = QStringLiteral("sk-proj-Fz9Qx7Lm2Vb8Nc4Rt6Yw");
        for (int round = 0; round < 4000; ++round) {
            QString text;
            const int count = int((seed = seed * 1103515245 + 12345) >> 16) % 40;
            for (int k = 0; k < count; ++k) {
                seed = seed * 1103515245 + 12345;
                text += parts[int((seed >> 16) % parts.size())];
            }
            text.insert(int(seed % quint32(text.size() + 1)), u' ' + token + u' ');
            const QString once = scrubber.scrub(text);
            QVERIFY2(!once.contains(QStringLiteral("storedKeyNoShape0042")), qPrintable(text));
            QVERIFY2(!once.contains(token.sliced(8)), qPrintable(text));
            QCOMPARE(scrubber.scrub(once).contains(token.sliced(8)), false);
        }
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
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                    QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));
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
