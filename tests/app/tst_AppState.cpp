#include "app/AppState.h"
#include "core/Delay.h"
#include "core/KeychainHelper.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionStore.h"
#include "support/ChildProcessProbe.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

std::shared_ptr<AppDatabase> testDatabase(const TestEnvironment &env)
{
    return std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
}

UserSettings &settings()
{
    return UserSettings::instance();
}

bool secretServiceRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
}

// The key status once the keyring has answered the latest refresh.
bool settledKeyStatus(const AppState &state)
{
    if (!waitUntil([&] { return !state.isKeyStatusPending(); }, 20000))
        qFatal("the keyring never answered");
    return state.hasAPIKey();
}

// Settings keys written while `spy` listened, in order.
QStringList writtenKeys(const QSignalSpy &spy)
{
    QStringList keys;
    for (const QList<QVariant> &arguments : spy)
        keys.append(arguments.at(0).toString());
    return keys;
}

} // namespace

class TestAppState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstLaunchDefaults()
    {
        TestEnvironment env;
        QSignalSpy writes(&settings(), &UserSettings::changed);
        AppState state(testDatabase(env));

        QCOMPARE(state.selectedProviderId(), QStringLiteral("anthropic"));
        QCOMPARE(state.selectedModelId(), QStringLiteral("claude-sonnet-4-6"));
        QVERIFY(!state.isChatWindowOpen());
        QCOMPARE(state.activeStreamingCount(), 0);
        QVERIFY(state.interruptedSessions().isEmpty());
        QVERIFY(state.databaseWarning().isEmpty());
        // Defaults taken at creation are not written.
        QVERIFY(writtenKeys(writes).isEmpty());
        QVERIFY(state.sessionManager());
        QVERIFY(state.sessionManager()->lastError().isEmpty());
        // The browser services are configured, nothing started.
        QVERIFY(state.browserServices());
        QVERIFY(!state.browserServices()->isVisible());
        QVERIFY(!state.browserServices()->setupRunning());
        QVERIFY(state.browserServices()->currentURL().isEmpty());
    }

    void quitStopsTheDaemon()
    {
        TestEnvironment env;
        // A stand-in daemon project: node runs a script that waits and ignores the terminate
        // request, so the stop has to reach the kill.
        const QString project = env.root() + QStringLiteral("/browser");
        QVERIFY(QDir().mkpath(project + QStringLiteral("/browser-daemon/dist")));
        QFile script(project + QStringLiteral("/browser-daemon/dist/index.js"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("process.on('SIGTERM', () => {});\nsetInterval(() => {}, 60000);\n");
        script.close();
        Delay::setScale(0.1);
        AppState state(testDatabase(env));
        NodeService *daemon = state.browserServices()->daemon();
        daemon->start(project);
        const qint64 group = daemon->processId();
        QVERIFY(ChildProcessProbe::waitForExec(ChildProcessProbe::supervisedCommand(group), daemon->nodePath()));
        state.browserServices()->setVisible(true);

        runTask(state.stopServices());
        QVERIFY(!ChildProcessProbe::groupIsAlive(group));
        QVERIFY(!daemon->isStopping());
        QCOMPARE(daemon->statusText(), QStringLiteral("stopped"));
        QVERIFY(!state.browserServices()->isVisible());
        Delay::setScale(1.0);
    }

    void sessionsAreLoadedAtOnce()
    {
        TestEnvironment env;
        auto database = testDatabase(env);
        ConversationSession session;
        session.title = QStringLiteral("Earlier chat");
        database->write([&](SqliteConnection &db) { SessionStore(database).save(session, db); });
        AppState state(database);
        QCOMPARE(state.sessionManager()->sessions().size(), 1);
        QCOMPARE(state.sessionManager()->sessions().first().title, QStringLiteral("Earlier chat"));
    }

    void recoveryDatabaseWarningIsShown()
    {
        TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/support");
        QDir().mkpath(folder);
        QFile broken(folder + u'/' + QLatin1String(AppDatabase::fileName));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray("not a database at all, just text").repeated(200));
        broken.close();
        const AppDatabase::Opening opening = AppDatabase::openInFolder(folder);
        QVERIFY(opening.database);
        QVERIFY(!opening.database->warning().isEmpty());
        AppState state(opening.database);
        QCOMPARE(state.databaseWarning(), opening.database->warning());
    }

    void storedChoiceAndModelCleanUp_data()
    {
        QTest::addColumn<QVariant>("provider"); // invalid: not stored
        QTest::addColumn<QVariant>("model");
        QTest::addColumn<QString>("expectedProvider");
        QTest::addColumn<QString>("expectedModel");
        QTest::addColumn<QStringList>("writes");

        QTest::newRow("stored as is") << QVariant(QStringLiteral("openai")) << QVariant(QStringLiteral("gpt-4.1"))
                                      << "openai"
                                      << "gpt-4.1" << QStringList();
        QTest::newRow("blank in place of a hyphen")
            << QVariant(QStringLiteral("openai")) << QVariant(QStringLiteral("gpt 4.1")) << "openai"
            << "gpt-4.1" << QStringList {"selectedModel", "selectedModel"};
        QTest::newRow("every blank") << QVariant() << QVariant(QStringLiteral(" claude sonnet 4 ")) << "anthropic"
                                     << "-claude-sonnet-4-" << QStringList {"selectedModel", "selectedModel"};
        QTest::newRow("unknown provider stays") << QVariant(QStringLiteral("acme")) << QVariant() << "acme"
                                                << "claude-sonnet-4-6" << QStringList();
    }

    void storedChoiceAndModelCleanUp()
    {
        QFETCH(QVariant, provider);
        QFETCH(QVariant, model);
        QFETCH(QString, expectedProvider);
        QFETCH(QString, expectedModel);
        QFETCH(QStringList, writes);
        TestEnvironment env;
        if (provider.isValid())
            settings().setValue(QStringLiteral("selectedProvider"), provider);
        if (model.isValid())
            settings().setValue(QStringLiteral("selectedModel"), model);

        QSignalSpy written(&settings(), &UserSettings::changed);
        AppState state(testDatabase(env));
        QCOMPARE(state.selectedProviderId(), expectedProvider);
        QCOMPARE(state.selectedModelId(), expectedModel);
        QCOMPARE(writtenKeys(written), writes);
        if (model.isValid())
            QCOMPARE(settings().string(QStringLiteral("selectedModel")), expectedModel);
        if (expectedProvider == QLatin1String("acme"))
            QVERIFY(!state.hasAPIKey());
    }

    void providerChange_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("a local server needs no key")
            << "ollama"
            << "llama3" << true << QStringList {"selectedProvider", "selectedModel"};
        QTest::newRow("the other local server")
            << "zunfa"
            << "apple-foundationmodel" << true << QStringList {"selectedProvider", "selectedModel"};
        QTest::newRow("unknown id keeps the model") << "acme"
                                                    << "my-model" << false << QStringList {"selectedProvider"};
        QTest::newRow("ids are exact") << "Ollama"
                                       << "my-model" << false << QStringList {"selectedProvider"};
    }

    void providerChange()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, model);
        QFETCH(bool, hasKey);
        QFETCH(QStringList, writes);
        TestEnvironment env;
        AppState state(testDatabase(env));
        state.setSelectedModelId(QStringLiteral("my-model"));
        state.setHasAPIKey(!hasKey);
        QSignalSpy providerChanged(&state, &AppState::selectedProviderIdChanged);
        QSignalSpy keyChanged(&state, &AppState::hasAPIKeyChanged);
        QSignalSpy written(&settings(), &UserSettings::changed);

        state.setSelectedProviderId(providerId);
        QCOMPARE(state.selectedProviderId(), providerId);
        QCOMPARE(state.selectedModelId(), model);
        QCOMPARE(state.hasAPIKey(), hasKey);
        QCOMPARE(providerChanged.size(), 1);
        QCOMPARE(keyChanged.size(), 1);
        QCOMPARE(writtenKeys(written), writes);
        QCOMPARE(settings().string(QStringLiteral("selectedProvider")), providerId);

        // The same id again: the user's model stays and nothing is written or announced.
        state.setSelectedModelId(QStringLiteral("llama3:70b"));
        written.clear();
        state.setSelectedProviderId(providerId);
        QCOMPARE(state.selectedModelId(), QStringLiteral("llama3:70b"));
        QVERIFY(written.isEmpty());
        QCOMPARE(providerChanged.size(), 1);
    }

    // Every set of the model is written; observers hear only of a change. The other values
    // announce changes only.
    void observedValues()
    {
        TestEnvironment env;
        AppState state(testDatabase(env));
        QSignalSpy modelChanged(&state, &AppState::selectedModelIdChanged);
        QSignalSpy written(&settings(), &UserSettings::changed);
        state.setSelectedModelId(state.selectedModelId());
        QCOMPARE(writtenKeys(written), QStringList {"selectedModel"});
        QCOMPARE(modelChanged.size(), 0);
        state.setSelectedModelId(QStringLiteral("claude-opus-4"));
        QCOMPARE(modelChanged.size(), 1);
        QCOMPARE(settings().string(QStringLiteral("selectedModel")), QStringLiteral("claude-opus-4"));

        QSignalSpy streaming(&state, &AppState::activeStreamingCountChanged);
        state.setActiveStreamingCount(1);
        state.setActiveStreamingCount(1);
        state.setActiveStreamingCount(0);
        QCOMPARE(streaming.size(), 2);

        QSignalSpy interrupted(&state, &AppState::interruptedSessionsChanged);
        InterruptedSession session;
        session.sessionId = QUuid::createUuid();
        session.label = QStringLiteral("Fix the build");
        state.setInterruptedSessions({session});
        state.setInterruptedSessions({session});
        QCOMPARE(interrupted.size(), 1);
        QCOMPARE(state.interruptedSessions().first().label, QStringLiteral("Fix the build"));

        QSignalSpy window(&state, &AppState::isChatWindowOpenChanged);
        state.setChatWindowOpen(true);
        state.setChatWindowOpen(true);
        QCOMPARE(window.size(), 1);
        QCOMPARE(state.property("isChatWindowOpen").toBool(), true);
    }

    // Another writer (a chat window) stores provider and model straight into the settings:
    // the state follows, notifies and writes nothing back.
    void followsTheStoredChoice()
    {
        TestEnvironment env;
        AppState state(testDatabase(env));
        QSignalSpy provider(&state, &AppState::selectedProviderIdChanged);
        QSignalSpy model(&state, &AppState::selectedModelIdChanged);
        QSignalSpy writes(&settings(), &UserSettings::changed);

        settings().setValue(QStringLiteral("selectedProvider"), QStringLiteral("ollama"));
        QCOMPARE(state.selectedProviderId(), QStringLiteral("ollama"));
        QCOMPARE(state.selectedModelId(), QStringLiteral("claude-sonnet-4-6")); // no default forced
        QVERIFY(state.hasAPIKey()); // a local server needs no key
        settings().setValue(QStringLiteral("selectedModel"), QStringLiteral("qwen2.5 7b"));
        QCOMPARE(state.selectedModelId(), QStringLiteral("qwen2.5 7b")); // taken as stored
        QCOMPARE(
            writtenKeys(writes), (QStringList {QStringLiteral("selectedProvider"), QStringLiteral("selectedModel")}));
        QCOMPARE(provider.size(), 1);
        QCOMPARE(model.size(), 1);

        settings().remove(QStringLiteral("selectedProvider"));
        QCOMPARE(state.selectedProviderId(), QStringLiteral("anthropic"));
        settings().setValue(QStringLiteral("selectedProvider"), QStringLiteral("mystery"));
        QVERIFY(!state.hasAPIKey());

        // The setters' own writes are not read back half-way: the new default stays.
        writes.clear();
        state.setSelectedProviderId(QStringLiteral("zunfa"));
        QCOMPARE(state.selectedModelId(), QStringLiteral("apple-foundationmodel"));
        QCOMPARE(
            writtenKeys(writes), (QStringList {QStringLiteral("selectedProvider"), QStringLiteral("selectedModel")}));
    }

    // Against a keyring of its own: the providers' accounts are the same in every test program.
    void keyStatus()
    {
        if (!PrivateKeyring::isInside()) {
            if (!PrivateKeyring::isAvailable())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                    QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));
            QByteArray output;
            QVERIFY2(PrivateKeyring::run(QStringLiteral("keyStatus"), &output), output.constData());
            return;
        }
        QVERIFY(secretServiceRunning());
        TestEnvironment env;
        AppState state(testDatabase(env));
        QVERIFY(!settledKeyStatus(state)); // no Anthropic key yet

        KeychainHelper::save(QStringLiteral("anthropic_api_key"), QStringLiteral("sk-ant-test"));
        QVERIFY(!state.hasAPIKey()); // seen only when the status is refreshed
        state.refreshAPIKeyStatus();
        QVERIFY(settledKeyStatus(state));
        QVERIFY(settledKeyStatus(AppState(testDatabase(env))));

        // An empty key counts as none.
        KeychainHelper::save(QStringLiteral("openai_api_key"), QString());
        state.setSelectedProviderId(QStringLiteral("openai"));
        QCOMPARE(state.selectedModelId(), QStringLiteral("gpt-4.1"));
        QVERIFY(!settledKeyStatus(state));

        // A legacy plain copy in the settings counts, and moves into the keychain.
        const QString legacy = KeychainHelper::legacySettingsKey(QStringLiteral("xai_api_key"));
        settings().setValue(legacy, QStringLiteral("xai-legacy"));
        state.setSelectedProviderId(QStringLiteral("xai"));
        QVERIFY(settledKeyStatus(state));
        QVERIFY(!settings().contains(legacy));

        KeychainHelper::deleteKey(QStringLiteral("xai_api_key"));
        state.refreshAPIKeyStatus();
        QVERIFY(!settledKeyStatus(state));
        state.setSelectedProviderId(QStringLiteral("ollama"));
        QVERIFY(state.hasAPIKey()); // no keyring involved: at once
        QVERIFY(!state.isKeyStatusPending());

        // Answers overtaken by a later choice are dropped: the last choice decides.
        state.setSelectedProviderId(QStringLiteral("anthropic"));
        state.setSelectedProviderId(QStringLiteral("openai"));
        QVERIFY(!settledKeyStatus(state));
        QCoreApplication::processEvents(); // where a stale answer would land
        QVERIFY(!state.hasAPIKey());
    }

    // Choosing a provider while the keyring is locked: the choice is made at once and every
    // window keeps running; the key status follows once the keyring answers.
    void aLockedKeyringHoldsNoWindow()
    {
        if (!PrivateKeyring::isInside()) {
            if (!PrivateKeyring::isAvailable())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                    QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));
            QByteArray output;
            QVERIFY2(PrivateKeyring::run(QStringLiteral("aLockedKeyringHoldsNoWindow"), &output), output.constData());
            return;
        }
        TestEnvironment env;
        KeychainHelper::save(QStringLiteral("groq_api_key"), QStringLiteral("gsk-locked-0001"));
        AppState state(testDatabase(env));
        QVERIFY(!settledKeyStatus(state));
        QVERIFY(PrivateKeyring::lockDefaultCollection());

        QSignalSpy keyChanged(&state, &AppState::hasAPIKeyChanged);
        state.setSelectedProviderId(QStringLiteral("groq"));
        // Back from the choice before the keyring was asked anything it could hold up.
        QCOMPARE(state.selectedProviderId(), QStringLiteral("groq"));
        QCOMPARE(state.selectedModelId(), QStringLiteral("llama-3.3-70b-versatile"));
        QVERIFY(state.isKeyStatusPending());
        QVERIFY(keyChanged.isEmpty());
        settledKeyStatus(state); // whatever a locked keyring answers

        QVERIFY(PrivateKeyring::unlockDefaultCollection());
        state.refreshAPIKeyStatus();
        QVERIFY(settledKeyStatus(state));
        QCOMPARE(keyChanged.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_AppState.moc"
