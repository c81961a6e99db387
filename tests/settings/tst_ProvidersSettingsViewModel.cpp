#include "app/AppState.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "settings/ProvidersSettingsViewModel.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

UserSettings &settings()
{
    return UserSettings::instance();
}

// A pane over its own AppState and database, as the settings window would show it.
struct Pane {
    TestEnvironment env;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ProvidersSettingsViewModel> model;

    explicit Pane(const QString &provider = {}, const QString &modelId = {}, const QVariantMap &stored = {})
    {
        for (auto it = stored.begin(); it != stored.end(); ++it)
            settings().setValue(it.key(), it.value());
        if (!provider.isNull())
            settings().setValue(SettingsKeys::selectedProvider, provider);
        if (!modelId.isNull())
            settings().setValue(SettingsKeys::selectedModel, modelId);
        state = std::make_unique<AppState>(std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db")));
        model = std::make_unique<ProvidersSettingsViewModel>(*state);
    }

    // Shows the pane again and waits until it has read the keyring.
    bool reappear()
    {
        model->disappear();
        model->appear();
        return waitUntil([&] { return !model->loading(); });
    }
    bool idle(ApiKeySection *section)
    {
        return waitUntil([section] { return !section->busy(); });
    }
};

// Every message the program writes while it lives.
struct MessageCapture {
    static inline QStringList messages;
    QtMessageHandler previous;
    MessageCapture()
    {
        messages.clear();
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { messages.append(text); });
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
};

bool runPrivately(const char *function)
{
    QByteArray output;
    const bool passed = PrivateKeyring::run(QString::fromLatin1(function), &output);
    if (!passed)
        qWarning("%s", output.constData());
    return passed;
}

#define IN_PRIVATE_KEYRING(function)                                                                                   \
    if (!PrivateKeyring::isInside()) {                                                                                 \
        if (!PrivateKeyring::isAvailable())                                                                            \
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,                                                         \
                QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));                  \
        QVERIFY(runPrivately(function));                                                                               \
        return;                                                                                                        \
    }

} // namespace

class TestProvidersSettingsViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { Delay::setScale(0.01); }
    void cleanup() { Delay::setScale(1.0); }

    void choosingAProvider_data()
    {
        QTest::addColumn<QString>("storedProvider");
        QTest::addColumn<QString>("storedModel");
        QTest::addColumn<int>("pick"); // -1: pick nothing
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("header"); // key section; empty for a local server
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("modelIndex");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("writes");

        QTest::newRow("groq brings its default") << "anthropic"
                                                 << "claude-opus-4-6" << 3 << "groq"
                                                 << "llama-3.3-70b-versatile"
                                                 << "key"
                                                 << "Groq API Key"
                                                 << "picker" << 0 << "" << true;
        QTest::newRow("same provider writes nothing") << "anthropic"
                                                      << "claude-opus-4-6" << 0 << "anthropic"
                                                      << "claude-opus-4-6"
                                                      << "key"
                                                      << "Anthropic API Key"
                                                      << "picker" << 0 << "200K context" << false;
        QTest::newRow("ollama") << "openai"
                                << "o3" << 9 << "ollama"
                                << "llama3"
                                << "ollama"
                                << ""
                                << "text" << -1 << "" << true;
        QTest::newRow("zunfa") << "anthropic"
                               << "claude-sonnet-4-6" << 10 << "zunfa"
                               << "apple-foundationmodel"
                               << "zunfa"
                               << ""
                               << "picker" << 0 << "4K context" << true;
        QTest::newRow("unknown id") << "mystery"
                                    << "gpt-4o" << -1 << "mystery"
                                    << "gpt-4o"
                                    << "key"
                                    << "Anthropic API Key"
                                    << "none" << -1 << "128K context" << false;
        QTest::newRow("uncatalogued model") << "groq"
                                            << "gpt-4o" << -1 << "groq"
                                            << "gpt-4o"
                                            << "key"
                                            << "Groq API Key"
                                            << "picker" << -1 << "128K context" << false;
        QTest::newRow("openai picker past dividers") << "openai"
                                                     << "codex-mini-latest" << -1 << "openai"
                                                     << "codex-mini-latest"
                                                     << "key"
                                                     << "OpenAI API Key"
                                                     << "picker" << 5 << "256K context" << false;
    }

    void choosingAProvider()
    {
        QFETCH(QString, storedProvider);
        QFETCH(QString, storedModel);
        QFETCH(int, pick);
        Pane pane(storedProvider, storedModel);
        QSignalSpy written(&settings(), &UserSettings::changed);
        if (pick >= 0)
            pane.model->chooseProvider(pick);

        QTEST(pane.state->selectedProviderId(), "provider");
        QTEST(pane.state->selectedModelId(), "modelId");
        QTEST(pane.model->configurationKind(), "kind");
        ApiKeySection *section = pane.model->keySection();
        QTEST(section ? section->header() : QString(), "header");
        QTEST(pane.model->modelControl(), "control");
        QTEST(pane.model->modelIndex(), "modelIndex");
        QTEST(pane.model->contextCaption(), "caption");
        QFETCH(bool, writes);
        QCOMPARE(!written.isEmpty(), writes);
        if (writes) {
            QCOMPARE(settings().string(SettingsKeys::selectedProvider), pane.state->selectedProviderId());
            QCOMPARE(settings().string(SettingsKeys::selectedModel), pane.state->selectedModelId());
        }
        QCOMPARE(pane.model->providerIndex(), pick >= 0 ? pick : pane.model->providerIndex());
    }

    void choosingAModel()
    {
        Pane pane(QStringLiteral("openai"), QStringLiteral("gpt-4.1"));
        QSignalSpy changed(pane.model.get(), &ProvidersSettingsViewModel::selectionChanged);
        const QVariantList rows = pane.model->modelEntries();
        QCOMPARE(rows.at(3).toMap().value(QStringLiteral("separator")).toBool(), true);
        pane.model->chooseModel(3); // a divider: nothing changes
        QCOMPARE(pane.state->selectedModelId(), QStringLiteral("gpt-4.1"));
        pane.model->chooseModel(5);
        QCOMPARE(settings().string(SettingsKeys::selectedModel), QStringLiteral("codex-mini-latest"));
        QCOMPARE(pane.model->modelIndex(), 5);
        QCOMPARE(pane.state->selectedProviderId(), QStringLiteral("openai"));
        QVERIFY(changed.size() >= 2);

        // Ollama's free name is stored as typed, blanks and all; empty stays empty.
        pane.model->chooseProvider(9);
        pane.model->setSelectedModelId(QStringLiteral("qwen2.5:7b "));
        QCOMPARE(settings().string(SettingsKeys::selectedModel), QStringLiteral("qwen2.5:7b "));
        QCOMPARE(pane.model->contextCaption(), QStringLiteral("128K context"));
        pane.model->setSelectedModelId(QString());
        QCOMPARE(settings().string(SettingsKeys::selectedModel), QString());
    }

    // A chat window writes its choice straight into the settings; the pane and the key status
    // follow without a write back.
    void storedChoiceMovesThePane()
    {
        IN_PRIVATE_KEYRING("storedChoiceMovesThePane");
        Pane pane(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-6"));
        KeychainHelper::save(QStringLiteral("groq_api_key"), QStringLiteral("gsk_storedchoice_0001"));
        QVERIFY(!pane.state->hasAPIKey());
        QSignalSpy selection(pane.model.get(), &ProvidersSettingsViewModel::selectionChanged);
        QSignalSpy writes(&settings(), &UserSettings::changed);

        settings().setValue(SettingsKeys::selectedProvider, QStringLiteral("groq"));
        settings().setValue(SettingsKeys::selectedModel, QStringLiteral("gemma2-9b-it"));
        QCOMPARE(writes.size(), 2); // ours only: nothing written back
        QCOMPARE(pane.model->providerIndex(), 3);
        QCOMPARE(pane.model->keySection()->header(), QStringLiteral("Groq API Key"));
        QCOMPARE(pane.model->modelIndex(), 3);
        QVERIFY(waitUntil([&] { return pane.state->hasAPIKey(); })); // read off the main thread
        QVERIFY(!selection.isEmpty());

        settings().setValue(SettingsKeys::selectedProvider, QStringLiteral("mistral"));
        QVERIFY(waitUntil([&] { return !pane.state->hasAPIKey(); }));
        QCOMPARE(pane.state->selectedModelId(), QStringLiteral("gemma2-9b-it")); // no default forced
        QCOMPARE(pane.model->modelIndex(), -1);
    }

    void keyLifecycle()
    {
        IN_PRIVATE_KEYRING("keyLifecycle");
        const QString key = QStringLiteral("gsk_live_4f8a1c2d9e7b6a5f3c1d");
        MessageCapture capture;
        {
            Pane pane(QStringLiteral("groq"), QStringLiteral("llama-3.3-70b-versatile"));
            QVERIFY(pane.reappear());
            ApiKeySection *groq = pane.model->keySection();
            QCOMPARE(groq->statusText(), QStringLiteral("Enter your API key above"));
            QVERIFY(!groq->canSave());
            QVERIFY(!pane.state->hasAPIKey());

            // Pasted with the line break it was copied with.
            groq->setKeyText(key + QStringLiteral("\n"));
            QCOMPARE(groq->statusText(), QStringLiteral("Not saved yet"));
            QVERIFY(groq->canCopy());
            groq->save();
            QVERIFY(pane.idle(groq));
            QCOMPARE(groq->errorText(), QString());
            QCOMPARE(KeychainHelper::load(QStringLiteral("groq_api_key")), key);
            QCOMPARE(groq->keyText(), QString());
            QCOMPARE(groq->statusText(), QStringLiteral("Saved to your keyring"));
            QVERIFY(waitUntil([&] { return pane.state->hasAPIKey(); }));
            QVERIFY(waitUntil([&] { return !groq->saved(); }));
            QCOMPARE(groq->statusText(), QStringLiteral("Key stored in your keyring (ends in …3c1d)"));
        }
        {
            // Settings opened again: only the ending shows, the field is empty.
            Pane pane(QStringLiteral("groq"), QStringLiteral("llama-3.3-70b-versatile"));
            QVERIFY(pane.reappear());
            QVERIFY(waitUntil([&] { return pane.state->hasAPIKey(); }));
            ApiKeySection *groq = pane.model->keySection();
            QCOMPARE(groq->keyText(), QString());
            QCOMPARE(groq->statusText(), QStringLiteral("Key stored in your keyring (ends in …3c1d)"));
            QCOMPARE(pane.model->sectionFor(QStringLiteral("openai"))->statusText(),
                QStringLiteral("Enter your API key above"));

            // Remove, with a legacy plain copy lying about too.
            const QString legacy = KeychainHelper::legacySettingsKey(QStringLiteral("groq_api_key"));
            settings().setValue(legacy, QStringLiteral("gsk_legacy_plain_copy_0000"));
            QCOMPARE(groq->removeQuestion(), QStringLiteral("Remove the saved Groq API key?"));
            QVERIFY(groq->canRemove());
            groq->remove();
            QVERIFY(pane.idle(groq));
            QCOMPARE(groq->errorText(), QString());
            QVERIFY(!groq->hasStoredKey());
            QVERIFY(!settings().contains(legacy));
            QCOMPARE(KeychainHelper::load(QStringLiteral("groq_api_key")), std::nullopt);
            QVERIFY(waitUntil([&] { return !pane.state->hasAPIKey(); }));
            QVERIFY(waitUntil([&] { return !groq->saved(); }));
            QCOMPARE(groq->statusText(), QStringLiteral("Enter your API key above"));

            // Nor in any file of the application's folders (settings, diagnostic log, database).
            DiagnosticLogger::flush();
            QDirIterator files(pane.env.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(!file.readAll().contains("4f8a1c2d"), qPrintable(file.fileName()));
            }
        }
        // The key never reached a message.
        for (const QString &message : std::as_const(MessageCapture::messages))
            QVERIFY2(!message.contains(QLatin1String("4f8a1c2d")), qPrintable(message));
    }

    void keyTexts()
    {
        IN_PRIVATE_KEYRING("keyTexts");
        struct Case {
            QString typed;
            QString stored; // null: refused
            QString status;
        };
        const QList<Case> cases {
            {QStringLiteral(" sk-short12\t"), QStringLiteral("sk-short12"),
                QStringLiteral("Key stored in your keyring")},
            {QStringLiteral("sk-0123456789abc"), QStringLiteral("sk-0123456789abc"),
                QStringLiteral("Key stored in your keyring (ends in …9abc)")},
            {QStringLiteral("sk-ant abc"), QString(), QStringLiteral("Not saved yet")},
            {QStringLiteral("sk-ant\nabcdefghijklmnop"), QString(), QStringLiteral("Not saved yet")},
            {QStringLiteral("sk-ant-abc\u0007defghijklmnop"), QString(), QStringLiteral("Not saved yet")},
        };
        for (const Case &c : cases) {
            KeychainHelper::deleteKey(QStringLiteral("mistral_api_key"));
            Pane pane(QStringLiteral("mistral"), QStringLiteral("mistral-large-latest"));
            QVERIFY(pane.reappear());
            ApiKeySection *section = pane.model->keySection();
            section->setKeyText(c.typed);
            section->save();
            QVERIFY(pane.idle(section));
            QVERIFY(waitUntil([&] { return !section->saved(); }));
            QCOMPARE(section->statusText(), c.status);
            QCOMPARE(KeychainHelper::load(QStringLiteral("mistral_api_key")).value_or(QString()), c.stored);
            QCOMPARE(section->errorText(),
                c.stored.isNull() ? QStringLiteral("The key contains spaces or line breaks.") : QString());
            QCOMPARE(section->keyText(), c.stored.isNull() ? c.typed : QString());
        }
    }

    void lockedKeyringKeepsTheOldKey()
    {
        IN_PRIVATE_KEYRING("lockedKeyringKeepsTheOldKey");
        Pane pane(QStringLiteral("deepseek"), QStringLiteral("deepseek-chat"));
        QVERIFY(pane.reappear());
        ApiKeySection *deepseek = pane.model->keySection();
        deepseek->setKeyText(QStringLiteral("sk-deepseek-old-000000"));
        deepseek->save();
        QVERIFY(pane.idle(deepseek));
        QVERIFY(waitUntil([&] { return pane.state->hasAPIKey(); }));

        QVERIFY(PrivateKeyring::lockDefaultCollection());
        deepseek->setKeyText(QStringLiteral("sk-deepseek-new-111111"));
        deepseek->save();
        QVERIFY(pane.idle(deepseek));
        QVERIFY2(
            deepseek->errorText().startsWith(QStringLiteral("Failed to save: ")), qPrintable(deepseek->errorText()));
        QVERIFY(!deepseek->errorText().contains(QLatin1String("111111")));
        QVERIFY(!deepseek->saved());
        QCOMPARE(deepseek->keyText(), QStringLiteral("sk-deepseek-new-111111")); // to try again
        QCOMPARE(deepseek->statusText(), QStringLiteral("Not saved yet"));
        for (ApiKeySection *other : pane.model->allKeySections()) {
            if (other != deepseek)
                QCOMPARE(other->errorText(), QString());
        }

        QVERIFY(PrivateKeyring::unlockDefaultCollection());
        QCOMPARE(KeychainHelper::load(QStringLiteral("deepseek_api_key")), QStringLiteral("sk-deepseek-old-000000"));
        deepseek->save();
        QVERIFY(pane.idle(deepseek));
        QCOMPARE(deepseek->errorText(), QString()); // cleared by the next save that works
    }

    void unreachableKeyring()
    {
        // No Secret Service on a bus of our own: one line says so.
        if (qEnvironmentVariableIsSet("KESTRUNE_TEST_NO_KEYRING")) {
            Pane pane;
            QVERIFY(pane.reappear());
            QVERIFY2(pane.model->keyringError().startsWith(QStringLiteral("The keyring is not available: ")),
                qPrintable(pane.model->keyringError()));
            QVERIFY(pane.model->keyringError().endsWith(QStringLiteral(". API keys cannot be saved.")));
            ApiKeySection *section = pane.model->keySection();
            section->setKeyText(QStringLiteral("sk-ant-nowhere-to-go-0000"));
            section->save();
            QVERIFY(pane.idle(section));
            QVERIFY2(
                section->errorText().startsWith(QStringLiteral("Failed to save: ")), qPrintable(section->errorText()));
            QVERIFY(!pane.model->keyringError().isEmpty());
            QCOMPARE(section->statusText(), QStringLiteral("Not saved yet"));
            return;
        }
        const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        if (runSession.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, QStringLiteral("needs dbus-run-session"));
        // The usual session bus, except that it starts no services on demand: no keyring daemon.
        QFile usual(QStringLiteral("/usr/share/dbus-1/session.conf"));
        if (!usual.open(QIODevice::ReadOnly))
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, QStringLiteral("needs the session bus configuration"));
        QTemporaryDir folder;
        QFile config(folder.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        for (const QByteArray &line : usual.readAll().split('\n')) {
            if (!line.contains("servicedir") && !line.contains("<include"))
                config.write(line + '\n');
        }
        config.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTRUNE_TEST_NO_KEYRING"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(runSession,
            {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--"),
                QCoreApplication::applicationFilePath(), QStringLiteral("unreachableKeyring")});
        if (!waitUntil([&] { return child.state() == QProcess::NotRunning; }, 30000)) {
            child.kill();
            child.waitForFinished(5000);
            QFAIL(child.readAll().constData());
        }
        const QByteArray output = child.readAll();
        QVERIFY2(
            child.exitCode() == 0 && output.contains("PASS   : TestProvidersSettingsViewModel::unreachableKeyring()"),
            output.constData());
    }

    void copyIsMarkedSecretAndCleared()
    {
        Pane pane;
        ApiKeySection *web = pane.model->webSearchSection();
        web->copyKey(); // nothing typed: nothing copied
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        web->copyKey();
        QCOMPARE(clipboard->text(), QStringLiteral("before"));

        web->setKeyText(QStringLiteral("BSA-typed-not-saved"));
        web->copyKey();
        QCOMPARE(clipboard->text(), QStringLiteral("BSA-typed-not-saved"));
        QCOMPARE(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        QVERIFY(waitUntil([&] { return clipboard->text().isEmpty(); }));

        // Something copied since is left alone.
        web->copyKey();
        clipboard->setText(QStringLiteral("later"));
        runTask(Delay::sleep(std::chrono::milliseconds(2 * ApiKeySection::clipboardLifetimeMs)));
        QCOMPARE(clipboard->text(), QStringLiteral("later"));

        // Typed text does not outlive the pane's disappearance.
        web->setRevealed(true);
        pane.model->disappear();
        QCOMPARE(web->keyText(), QString());
        QVERIFY(!web->revealed());
    }

    void addresses_data()
    {
        QTest::addColumn<bool>("zunfa");
        QTest::addColumn<QString>("typed"); // null: save unedited
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        const QString old = QStringLiteral("http://old.test:1");
        const QString ollamaError = QStringLiteral("Please enter a valid URL (e.g. http://localhost:11434)");
        const QString zunfaError = QStringLiteral("Please enter a valid URL (e.g. http://localhost:11435)");
        QTest::newRow("blanks trimmed") << false << " http://127.0.0.1:9000 \n"
                                        << "http://127.0.0.1:9000"
                                        << "http://127.0.0.1:9000"
                                        << "";
        QTest::newRow("no scheme") << false << "localhost:11434"
                                   << "localhost:11434" << old << ollamaError;
        QTest::newRow("scheme, no host") << false << "HTTP://"
                                         << "HTTP://" << old << ollamaError;
        QTest::newRow("other scheme") << false << "httpx:"
                                      << "httpx:" << old << ollamaError;
        QTest::newRow("empty") << false << "   "
                               << "" << old << ollamaError;
        QTest::newRow("capitals") << false << "HTTP://LocalHost:5000"
                                  << "HTTP://LocalHost:5000"
                                  << "HTTP://LocalHost:5000"
                                  << "";
        QTest::newRow("https with path") << true << "https://models.test:8443/v1"
                                         << "https://models.test:8443/v1"
                                         << "https://models.test:8443/v1"
                                         << "";
        QTest::newRow("zunfa names its default") << true << "localhost"
                                                 << "localhost" << old << zunfaError;
    }

    void addresses()
    {
        QFETCH(bool, zunfa);
        QFETCH(QString, typed);
        const QString key = zunfa ? SettingsKeys::zunfaURL : SettingsKeys::ollamaURL;
        Pane pane({}, {}, {{key, QStringLiteral("http://old.test:1")}});
        LocalServerSection *section = zunfa ? pane.model->zunfaSection() : pane.model->ollamaSection();
        QCOMPARE(section->address(), QStringLiteral("http://old.test:1"));
        section->setAddress(typed);
        section->save();
        QTEST(section->address(), "field");
        QTEST(settings().string(key), "stored");
        QTEST(section->errorText(), "error");
        QCOMPARE(section->saved(), section->errorText().isEmpty());
    }

    void addressSections()
    {
        Pane pane;
        LocalServerSection *ollama = pane.model->ollamaSection();
        LocalServerSection *zunfa = pane.model->zunfaSection();
        QCOMPARE(ollama->address(), QStringLiteral("http://localhost:11434"));
        QCOMPARE(zunfa->address(), QStringLiteral("http://localhost:11435"));

        // Saved unedited, Zunfa stores the address the registry uses anyway.
        zunfa->save();
        QCOMPARE(settings().string(SettingsKeys::zunfaURL), QStringLiteral("http://localhost:11435"));
        QVERIFY(waitUntil([&] { return !zunfa->saved(); }));

        // Each section keeps its own error until its own next good save.
        ollama->setAddress(QStringLiteral("nope"));
        ollama->save();
        zunfa->setAddress(QStringLiteral("nope"));
        zunfa->save();
        ollama->setAddress(QStringLiteral("http://127.0.0.1:11434"));
        ollama->save();
        QCOMPARE(ollama->errorText(), QString());
        QVERIFY(ollama->saved());
        QVERIFY(!zunfa->errorText().isEmpty());

        // Coming back refills Ollama's field from the settings, and keeps Zunfa's edit.
        ollama->setAddress(QStringLiteral("http://unsaved:1"));
        zunfa->setAddress(QStringLiteral("http://unsaved:2"));
        pane.model->appear();
        QCOMPARE(ollama->address(), QStringLiteral("http://127.0.0.1:11434"));
        QCOMPARE(zunfa->address(), QStringLiteral("http://unsaved:2"));
        QVERIFY(!zunfa->errorText().isEmpty());
        QVERIFY(waitUntil([&] { return !pane.model->loading(); }));
    }
};

QTEST_MAIN(TestProvidersSettingsViewModel)
#include "tst_ProvidersSettingsViewModel.moc"
