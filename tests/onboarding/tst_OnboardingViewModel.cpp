#include "agent/SystemPromptBuilder.h"
#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "chat/GreetingProvider.h"
#include "core/DiagnosticLogger.h"
#include "core/KeychainHelper.h"
#include "core/UserSettings.h"
#include "onboarding/OnboardingViewModel.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Permission = PermissionProbe::Permission;
using KeyStatus = OnboardingViewModel::KeyStatus;

namespace {

// Answers set by the test; the wizard owns it, the test keeps a pointer.
struct SettableProbe : PermissionProbe {
    bool microphone = false;
    int requests = 0;
    bool isGranted(Permission permission) override { return permission != Permission::Microphone || microphone; }
    bool isRequired(Permission permission) override { return permission == Permission::Microphone; }
    bool opens = true;
    bool requestAccess(Permission) override
    {
        ++requests;
        return opens;
    }
};

// A wizard over a real database, settings and application folder in a temporary home.
struct Wizard {
    TestEnvironment env;
    AppState appState {std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"))};
    SettableProbe *probe = nullptr;
    std::unique_ptr<OnboardingViewModel> viewModel;

    explicit Wizard(std::optional<int> storedStep = {})
    {
        if (storedStep)
            UserSettings::instance().setValue(QStringLiteral("onboardingCurrentStep"), *storedStep);
        auto owned = std::make_unique<SettableProbe>();
        probe = owned.get();
        viewModel = std::make_unique<OnboardingViewModel>(&appState, std::move(owned));
    }
    QString memoryFile() const { return MemoryStore::legacyFilePath(); }
};

void writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QStringList loggedLines()
{
    DiagnosticLogger::flush();
    return DiagnosticLogger::recentLines(100);
}

constexpr const char *bareBusVariable = "KESTRUNE_TEST_BARE_BUS";

// Runs one test function of this program again on a session bus of its own that activates no
// services: no keyring daemon and no desktop portal can start on it.
void runOnBareBus(const QString &testFunction)
{
    const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runSession.isEmpty())
        KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, QStringLiteral("needs dbus-run-session"));
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    writeFile(config,
        QStringLiteral("<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
            .arg(dir.path()));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(bareBusVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(runSession,
        {QStringLiteral("--config-file=") + config, QStringLiteral("--"), QCoreApplication::applicationFilePath(),
            testFunction});
    QVERIFY(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains(QByteArray("PASS   : TestOnboardingViewModel::") + testFunction.toUtf8() + "()"),
        output.constData());
}

// The desktop portal's settings, answering only "enable-animations".
class AnimationSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    bool animations = true;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        Q_UNUSED(group);
        Q_UNUSED(key);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
    }
};

} // namespace

class TestOnboardingViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void footerPerStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stepName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("back");
        QTest::newRow("welcome") << 0 << ""
                                 << "Welcome"
                                 << "Get started"
                                 << "" << false;
        QTest::newRow("about you, no name") << 1 << ""
                                            << "About You"
                                            << "Skip"
                                            << "" << true;
        QTest::newRow("about you, blank name") << 1 << " "
                                               << "About You"
                                               << "Continue"
                                               << "" << true;
        QTest::newRow("key not saved") << 2 << ""
                                       << "API Key"
                                       << "Configure later"
                                       << "You can configure this in Settings later" << true;
        QTest::newRow("permissions") << 3 << ""
                                     << "Permissions"
                                     << "Continue"
                                     << "" << true;
        QTest::newRow("ready") << 4 << ""
                               << "Ready"
                               << "Open Kestrune"
                               << "" << true;
        QTest::newRow("stored 9") << 9 << ""
                                  << ""
                                  << "Open Kestrune"
                                  << "" << true;
        QTest::newRow("stored -1") << -1 << ""
                                   << ""
                                   << "Open Kestrune"
                                   << "" << false;
    }
    void footerPerStep()
    {
        QFETCH(int, step);
        QFETCH(QString, name);
        Wizard wizard(step);
        OnboardingViewModel &vm = *wizard.viewModel;
        vm.setUserName(name);
        QCOMPARE(vm.currentStep(), step);
        QCOMPARE(vm.contentStep(), step >= 0 && step <= 4 ? step : 0);
        QTEST(vm.stepName(), "stepName");
        QTEST(vm.mainButtonTitle(), "title");
        QTEST(vm.footerHint(), "hint");
        QTEST(vm.backVisible(), "back");
        QCOMPARE(vm.stepIndicatorLabel(), QStringLiteral("Step %1 of 5").arg(step + 1));
    }

    void arrowsStopAtBothEndsAndStoreEachStep()
    {
        Wizard wizard;
        OnboardingViewModel &vm = *wizard.viewModel;
        vm.goBack();
        QCOMPARE(vm.currentStep(), 0);
        QList<int> stored;
        for (int i = 0; i < 4; ++i) {
            vm.goForward();
            stored << int(UserSettings::instance().integer(QStringLiteral("onboardingCurrentStep"), -1));
        }
        QCOMPARE(stored, (QList<int> {1, 2, 3, 4}));
        vm.goForward(); // the right arrow never completes
        QCOMPARE(vm.currentStep(), 4);
        QVERIFY(!UserSettings::instance().boolean(QStringLiteral("onboardingComplete"), false));

        // A new wizard opens where the last one was closed, with everything else fresh.
        Wizard reopened(3);
        QCOMPARE(reopened.viewModel->stepName(), QStringLiteral("Permissions"));
        QCOMPARE(reopened.viewModel->selectedProvider(), QStringLiteral("anthropic"));
        QVERIFY(reopened.viewModel->userName().isEmpty());
    }

    void completionStoresBeforeItPosts_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("selected");
        QTest::newRow("ollama chosen") << 4 << "ollama"
                                       << "ollama";
        QTest::newRow("openai chosen, nothing saved") << 4 << "openai"
                                                      << "anthropic";
        QTest::newRow("from stored step 9") << 9 << "anthropic"
                                            << "anthropic";
    }
    void completionStoresBeforeItPosts()
    {
        QFETCH(int, step);
        QFETCH(QString, chosen);
        Wizard wizard(step);
        OnboardingViewModel &vm = *wizard.viewModel;
        vm.setSelectedProvider(chosen);
        vm.setUserName(QStringLiteral("Ada"));

        int posts = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::onboardingComplete, &context, [&](const Notification &) {
                ++posts;
                QCOMPARE(UserSettings::instance().integer(QStringLiteral("onboardingCurrentStep"), -1), 0);
                QVERIFY(UserSettings::instance().boolean(QStringLiteral("onboardingComplete"), false));
                QVERIFY(buildSystemPrompt().contains(QStringLiteral("- Name: Ada")));
            });
        vm.pressMainButton();
        QCOMPARE(posts, 1);
        QCOMPARE(vm.currentStep(), 0);
        QTEST(wizard.appState.selectedProviderId(), "selected");
    }

    // The answers reach the agent from the first session on, the greeting keeps the name, and a
    // wizard opened again (Data > Reset Onboarding) shows them with the provider in force.
    void profileReachesTheAgentAndComesBack()
    {
        Wizard wizard(4);
        OnboardingViewModel &vm = *wizard.viewModel;
        vm.setUserName(QStringLiteral("Robin"));
        vm.setUserRole(QStringLiteral("Pilot"));
        vm.setUserContext(QStringLiteral("Flies gliders\nand drones"));
        vm.setSelectedProvider(QStringLiteral("ollama"));
        vm.pressMainButton();

        const QString prompt = buildSystemPrompt();
        QVERIFY2(prompt.contains(QStringLiteral("- Name: Robin")), qPrintable(prompt));
        QVERIFY(prompt.contains(QStringLiteral("- Role: Pilot")));
        QVERIFY(prompt.contains(QStringLiteral("- Context: Flies gliders\nand drones")));
        QCOMPARE(GreetingProvider().userName().value_or(QString()), QStringLiteral("Robin"));
        // The next launch finds nothing left to move, and the greeting still has the name.
        MemoryStore::ensureMemoryFile();
        QCOMPARE(MemoryStore::loadAll().size(), 1);
        QCOMPARE(GreetingProvider().userName().value_or(QString()), QStringLiteral("Robin"));

        OnboardingViewModel reopened(&wizard.appState, std::make_unique<SettableProbe>());
        QCOMPARE(reopened.userName(), QStringLiteral("Robin"));
        QCOMPARE(reopened.userRole(), QStringLiteral("Pilot"));
        QCOMPARE(reopened.userContext(), QStringLiteral("Flies gliders\nand drones"));
        QCOMPARE(reopened.selectedProvider(), QStringLiteral("ollama"));

        // Finished again, the wizard's answers replace the stored profile rather than add one.
        reopened.setUserName(QStringLiteral("Sam"));
        reopened.complete();
        const QList<MemoryEntry> entries = MemoryStore::loadAll();
        QCOMPARE(entries.size(), 1);
        QVERIFY2(entries.constFirst().content.contains(QStringLiteral("- Name: Sam\n- Role: Pilot")),
            qPrintable(entries.constFirst().content));
        QVERIFY(!buildSystemPrompt().contains(QStringLiteral("Robin")));
        QCOMPARE(GreetingProvider().userName().value_or(QString()), QStringLiteral("Sam"));
    }

    void failedProfileWriteLogsAndStillCompletes()
    {
        Wizard wizard;
        QVERIFY(QDir().mkpath(wizard.memoryFile())); // a folder where the file should be
        OnboardingViewModel &vm = *wizard.viewModel;
        vm.setUserName(QStringLiteral("Ada"));
        int posts = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::onboardingComplete, &context, [&](const Notification &) { ++posts; });
        vm.complete();
        QCOMPARE(posts, 1);
        QVERIFY(UserSettings::instance().boolean(QStringLiteral("onboardingComplete"), false));
        const QStringList lines = loggedLines().filter(QStringLiteral("Memory write failed: "));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("[ERROR]")));
        QVERIFY(lines.first().contains(QStringLiteral("OnboardingView")));
    }

    void keyFormTexts_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("needsKey");
        QTest::newRow("anthropic") << "anthropic"
                                   << "sk-ant-api03-..."
                                   << "Get an API key from console.anthropic.com"
                                   << "https://console.anthropic.com/settings/keys" << true;
        QTest::newRow("openai") << "openai"
                                << "sk-..."
                                << "Get an API key from platform.openai.com"
                                << "https://platform.openai.com/api-keys" << true;
        QTest::newRow("ollama") << "ollama"
                                << "API key"
                                << "Get an API key from console.anthropic.com"
                                << "https://console.anthropic.com/settings/keys" << false;
    }
    void keyFormTexts()
    {
        QFETCH(QString, provider);
        Wizard wizard;
        OnboardingViewModel &vm = *wizard.viewModel;
        vm.setSelectedProvider(provider);
        QTEST(vm.keyPlaceholder(), "placeholder");
        QTEST(vm.keyPageLabel(), "link");
        QTEST(vm.keyPageUrl().toString(), "url");
        QTEST(vm.needsKey(), "needsKey");
        vm.setApiKey(QStringLiteral("sk-ant-x"));
        QCOMPARE(vm.canSave(), vm.needsKey());
        vm.setApiKey(QStringLiteral(" \t\n "));
        QVERIFY(!vm.canSave());
    }

    // Wrong forms are refused before the keyring is asked; an edit or a provider change clears
    // the hint. Nothing here reaches the keyring, and the selection stays as it was.
    void wrongKeyFormsGetTheHint_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("hint");
        QTest::newRow("openai form for anthropic") << "anthropic"
                                                   << "sk-abc"
                                                   << "Anthropic keys start with sk-ant-";
        QTest::newRow("inner line break") << "anthropic"
                                          << "sk-ant-ab\ncd"
                                          << "Anthropic keys start with sk-ant-";
        QTest::newRow("inner carriage return") << "openai"
                                               << "sk-ab\rcd"
                                               << "OpenAI keys start with sk-";
        QTest::newRow("inner blank") << "openai"
                                     << "sk-ab cd"
                                     << "OpenAI keys start with sk-";
        QTest::newRow("control character")
            << "openai" << QStringLiteral("sk-ab\u0007cd") << "OpenAI keys start with sk-";
        QTest::newRow("no prefix") << "openai"
                                   << "ab-sk-cd"
                                   << "OpenAI keys start with sk-";
    }
    void wrongKeyFormsGetTheHint()
    {
        QFETCH(QString, provider);
        QFETCH(QString, key);
        Wizard wizard;
        OnboardingViewModel &vm = *wizard.viewModel;
        vm.setSelectedProvider(provider);
        vm.setApiKey(key);
        runTask(vm.saveApiKey());
        QCOMPARE(vm.keyStatus(), KeyStatus::Invalid);
        QTEST(vm.keyHint(), "hint");
        QCOMPARE(wizard.appState.selectedProviderId(), QStringLiteral("anthropic"));
        vm.setApiKey(key + QLatin1Char('x'));
        QCOMPARE(vm.keyStatus(), KeyStatus::Empty);
        QVERIFY(vm.keyHint().isEmpty());

        runTask(vm.saveApiKey());
        vm.setSelectedProvider(
            provider == QLatin1String("openai") ? QStringLiteral("anthropic") : QStringLiteral("openai"));
        QCOMPARE(vm.keyStatus(), KeyStatus::Empty);
        QVERIFY(vm.apiKey().isEmpty());
    }

    // Against a keyring of its own: the providers' accounts are shared by every test program.
    void savedKeysSelectTheProvider()
    {
        if (!PrivateKeyring::isInside()) {
            if (!PrivateKeyring::isAvailable())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                    QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));
            QByteArray output;
            QVERIFY2(PrivateKeyring::run(QStringLiteral("savedKeysSelectTheProvider"), &output), output.constData());
            return;
        }
        struct Case {
            const char *tag;
            QString provider;
            QString typed;
            QString modelBefore; // null: none stored
            QString account;
            QString stored;
            QString modelAfter;
        };
        const QList<Case> cases {
            {"blanks and line breaks trimmed", "anthropic", " \t sk-ant-api03-one \r\n", QString(), "anthropic_api_key",
                "sk-ant-api03-one", "claude-sonnet-4-6"},
            {"anthropic form under openai", "openai", "sk-ant-two\n", QString(), "openai_api_key", "sk-ant-two",
                "gpt-4.1"},
            {"same provider keeps a claude model", "anthropic", "sk-ant-three", "claude-opus-4-1", "anthropic_api_key",
                "sk-ant-three", "claude-opus-4-1"},
            {"same provider replaces a foreign model", "anthropic", "sk-ant-four", "llama3", "anthropic_api_key",
                "sk-ant-four", "claude-sonnet-4-6"},
        };
        for (const Case &c : cases) {
            Wizard wizard(2);
            if (!c.modelBefore.isNull())
                wizard.appState.setSelectedModelId(c.modelBefore);
            OnboardingViewModel &vm = *wizard.viewModel;
            vm.setSelectedProvider(c.provider);
            vm.setApiKey(c.typed);
            QVERIFY2(vm.canSave(), c.tag);
            QCoro::Task<> saving = vm.saveApiKey();
            QVERIFY2(vm.isSaving() && !vm.canSave(), c.tag);
            runTask(std::move(saving));
            QVERIFY2(vm.keyStatus() == KeyStatus::Saved, c.tag);
            QVERIFY2(vm.apiKey().isEmpty(), c.tag);
            QCOMPARE(vm.mainButtonTitle(), QStringLiteral("Continue"));
            QVERIFY(vm.footerHint().isEmpty());
            QCOMPARE(KeychainHelper::load(c.account), std::optional<QString>(c.stored));
            QCOMPARE(wizard.appState.selectedProviderId(), c.provider);
            QCOMPARE(wizard.appState.selectedModelId(), c.modelAfter);
            QCOMPARE(UserSettings::instance().string(QStringLiteral("selectedModel")), c.modelAfter);
            QVERIFY2(waitUntil([&] { return wizard.appState.hasAPIKey(); }), c.tag);
        }
    }

    // A session bus without any Secret Service: the save fails with its own text and a log
    // record that never holds the key.
    void missingKeyringIsReported()
    {
        if (!qEnvironmentVariableIsSet(bareBusVariable)) {
            runOnBareBus(QStringLiteral("missingKeyringIsReported"));
            return;
        }
        Wizard wizard(2);
        OnboardingViewModel &vm = *wizard.viewModel;
        const QString key = QStringLiteral("sk-ant-secret-4711");
        vm.setApiKey(key);
        runTask(vm.saveApiKey());
        QCOMPARE(vm.keyStatus(), KeyStatus::Failed);
        QVERIFY2(vm.keyHint().startsWith(QStringLiteral("Could not save the key: ")), qPrintable(vm.keyHint()));
        QVERIFY(vm.keyHint().size() > QStringLiteral("Could not save the key: ").size());
        QCOMPARE(vm.apiKey(), key);
        QCOMPARE(vm.mainButtonTitle(), QStringLiteral("Configure later"));
        QCOMPARE(wizard.appState.selectedModelId(), QStringLiteral("claude-sonnet-4-6"));
        const QStringList lines = loggedLines();
        QVERIFY(!lines.join(u'\n').contains(QStringLiteral("secret-4711")));
        const QStringList failures = lines.filter(QStringLiteral("Could not save the key: "));
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.first().contains(QStringLiteral("[ERROR]"))
            && failures.first().contains(QStringLiteral("OnboardingView")));
        vm.setApiKey(key + QLatin1Char('5'));
        QCOMPARE(vm.keyStatus(), KeyStatus::Empty);
        QVERIFY(vm.keyHint().isEmpty());
    }

    // Without a portal the animations stay on; with one, "enable-animations" off reduces motion.
    void reduceMotionFollowsTheDesktop()
    {
        if (!qEnvironmentVariableIsSet(bareBusVariable)) {
            runOnBareBus(QStringLiteral("reduceMotionFollowsTheDesktop"));
            return;
        }
        {
            Wizard wizard;
            QTest::qWait(200);
            QVERIFY(!wizard.viewModel->reduceMotion());
        }
        QDBusConnection portalBus
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        AnimationSettingsPortal portal;
        portal.animations = false;
        QVERIFY(portalBus.registerObject(
            QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        Wizard wizard;
        QVERIFY(waitUntil([&] { return wizard.viewModel->reduceMotion(); }, 5000));
    }

    void permissionRowsFollowTheProbe()
    {
        Wizard wizard;
        OnboardingViewModel &vm = *wizard.viewModel;
        QVariantList rows = vm.permissions();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toMap().value(QStringLiteral("note")).toString(), QStringLiteral("Not required on Linux"));
        QCOMPARE(rows.at(1).toMap().value(QStringLiteral("note")).toString(), QStringLiteral("Not required on Linux"));
        QVERIFY(rows.at(0).toMap().value(QStringLiteral("granted")).toBool());
        QVERIFY(!rows.at(2).toMap().value(QStringLiteral("granted")).toBool());
        QVERIFY(rows.at(2).toMap().value(QStringLiteral("note")).toString().isEmpty());

        // Without a settings program to open, Grant says so instead of doing nothing.
        wizard.probe->opens = false;
        vm.grantPermission(2);
        QVERIFY(!vm.permissions().at(2).toMap().value(QStringLiteral("feedback")).toString().isEmpty());
        wizard.probe->opens = true;
        vm.grantPermission(2);
        QVERIFY(vm.permissions().at(2).toMap().value(QStringLiteral("feedback")).toString().isEmpty());

        // Grant re-checks at once.
        wizard.probe->microphone = true;
        vm.grantPermission(2);
        QCOMPARE(wizard.probe->requests, 3);
        QVERIFY(vm.isGranted(Permission::Microphone));

        // On the permissions step the timer notices a device appearing within about a second;
        // elsewhere it waits for the application to become active.
        wizard.probe->microphone = false;
        vm.refreshPermissions();
        wizard.probe->microphone = true;
        QTest::qWait(0);
        QVERIFY(!vm.isGranted(Permission::Microphone));
        vm.setCurrentStep(3);
        QVERIFY(waitUntil([&] { return vm.isGranted(Permission::Microphone); }, 3000));
    }

    void finishTitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("no name") << ""
                                 << "You're all set!";
        QTest::newRow("name") << "Ada"
                              << "You're all set, Ada!";
        QTest::newRow("blanks greeted as typed") << "  "
                                                 << "You're all set,   !";
    }
    void finishTitle()
    {
        QFETCH(QString, name);
        Wizard wizard;
        wizard.viewModel->setUserRole(QStringLiteral("Pilot"));
        wizard.viewModel->setUserName(name);
        QTEST(wizard.viewModel->finishTitle(), "title");
    }

    // The finish page says where Kestrune is: the tray, or its own window on a desktop without one.
    void finishSaysWhereKestruneIs()
    {
        Wizard wizard;
        bool tray = true;
        wizard.viewModel->setTrayProbe([&tray] { return tray; });
        QCOMPARE(wizard.viewModel->finishSubtitle(),
            QStringLiteral("Kestrune is running in your system tray.\nHere are a few things to try:"));
        tray = false;
        QCOMPARE(wizard.viewModel->finishSubtitle(),
            QStringLiteral(
                "No system tray was found: Kestrune runs in its own small window.\nHere are a few things to try:"));
    }
};

QTEST_MAIN(TestOnboardingViewModel)
#include "tst_OnboardingViewModel.moc"
