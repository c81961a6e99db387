/*
 * Runs a ChatViewModel on its own, without a window, against the services of a ChatFixture whose
 * provider answers from a queue of scripted replies. Settings are changed through the shared
 * UserSettings instance, and the tests then read back what the view model reports, what the
 * database holds and what the provider was asked. Two tests leave the fixture's services: one puts
 * the real provider registry in place of its provider lookup, the other takes the production set
 * of services whole.
 */
#include "ChatViewModelFixture.h"
#include "app/NotificationCenter.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "providers/ProviderRegistry.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestChatViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Set once before the first test and not put back, so every test here runs with delays scaled
    // to a thousandth.
    void initTestCase() { Delay::setScale(0.001); }

    void newViewModelReadsTheSelectionAndFollowsOnlyItsChanges()
    {
        ChatFixture f;
        auto vm = f.make();
        QCOMPARE(vm->currentProviderId(), QStringLiteral("anthropic"));
        QCOMPARE(vm->currentModelId(), QStringLiteral("claude-sonnet-4-6"));
        QVERIFY(!vm->runs()->streamingText());
        QVERIFY(vm->displayMessages().isEmpty());

        // The spies are attached after construction, so they count only what later changes to the
        // settings cause.
        QSignalSpy provider(vm.get(), &ChatViewModel::currentProviderIdChanged);
        QSignalSpy model(vm.get(), &ChatViewModel::currentModelIdChanged);
        UserSettings::instance().setValue(QStringLiteral("tooltipsEnabled"), false);
        // The two counts are added, so a signal from either one for an unrelated setting fails the
        // check.
        QCOMPARE(provider.size() + model.size(), 0);
        UserSettings::instance().setValue(QStringLiteral("selectedModel"), QStringLiteral("other-model"));
        QCOMPARE(model.size(), 1);
        QCOMPARE(provider.size(), 0);
        QCOMPARE(vm->currentModelId(), QStringLiteral("other-model"));
    }

    // A send without a key stores its message but starts no run. The message is not lost: the next
    // send that goes through carries it along as earlier context.
    void missingKeyThenKeyAdded()
    {
        ChatFixture f;
        f.hasKey = false;
        // Only one reply is queued. It has to be still there for the second send, so the refused
        // one must not use it up.
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("Both seen.")));
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral("first"));
        vm->send();
        QCOMPARE(vm->errorMessage(),
            std::optional<QString>(QStringLiteral("No API key configured for anthropic. Go to Settings > Model.")));
        QVERIFY(!vm->runs()->isStreaming());
        QCOMPARE(f.appState.activeStreamingCount(), 0);
        // The refused message is stored all the same, while the line after it shows that no task
        // run was recorded for it.
        QCOMPARE(f.stored(vm->conversation()->session()->id).size(), 1);
        QVERIFY(TaskRunStore(f.db).fetchRecentRuns(5).isEmpty());

        // The view model was made while there was no key, so this passes only if the key is looked
        // up again at the send.
        f.hasKey = true;
        QVERIFY(sendAndWait(*vm, QStringLiteral("second")));
        QVERIFY(!vm->errorMessage());
        // The refused send never reached the provider, so the first request on record belongs to
        // the second send and holds both user messages, oldest first.
        const QList<Message> sent = f.provider->requests().first().messages;
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).textContent(), QStringLiteral("first"));
        QCOMPARE(sent.at(1).textContent(), QStringLiteral("second"));
    }

    // The real registry: its own reason for a bad local address, the missing-key text otherwise.
    void providerLookupWithTheRegistry_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("reasonShown");
        QTest::newRow("ollama at a bad address") << "ollama"
                                                 << "ftp://nowhere" << true;
        QTest::newRow("unknown provider") << "nobody"
                                          << "" << false;
    }

    void providerLookupWithTheRegistry()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, address);
        QFETCH(bool, reasonShown);
        ChatFixture f;
        UserSettings::instance().setValue(QStringLiteral("selectedProvider"), providerId);
        // An empty address in the table leaves the address setting as it is.
        if (!address.isEmpty())
            UserSettings::instance().setValue(QStringLiteral("ollamaURL"), address);
        ChatServices services = f.services();
        services.providerFor
            = [](const QString &id, QString *reason) { return ProviderRegistry::shared().provider(id, reason); };
        auto vm = ChatViewModel::create(std::nullopt, services);
        vm->composer()->setInputText(QStringLiteral("hi"));
        vm->send();
        QString expected;
        // The registry is asked for its reason with the same id, so the test doesn't repeat that
        // wording. When it gives none, the missing-key text is expected: for "nobody" that is "No
        // API key configured for nobody. Go to Settings > Model."
        ProviderRegistry::shared().provider(providerId, &expected);
        QCOMPARE(!expected.isEmpty(), reasonShown);
        if (!reasonShown)
            expected = QStringLiteral("No API key configured for %1. Go to Settings > Model.").arg(providerId);
        QCOMPARE(vm->errorMessage(), std::optional<QString>(expected));
        QVERIFY(!vm->runs()->isStreaming());
    }

    // The application's own services: no MCP server connected lists no tools, and a title is
    // announced to every window through the notification centre.
    void productionServices()
    {
        TestEnvironment env;
        const ChatServices services = ChatServices::production();
        QVERIFY(services.database);
        QVERIFY(services.appState);
        QVERIFY(runTask(services.mcpTools()).isEmpty());

        QList<Notification> seen;
        auto &center = NotificationCenter::defaultCenter();
        QObject context;
        center.addObserver(
            NotificationCenter::sessionTitleChanged, &context, [&](const Notification &n) { seen.append(n); });
        const QUuid id = QUuid::createUuid();
        services.announceTitle(id, QStringLiteral("A title"));
        // Checked with no wait in between, so the notification has to be delivered within the
        // announcing call itself.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().uuidEntry(QStringLiteral("sessionId")), std::optional<QUuid>(id));
        QCOMPARE(seen.first().textEntry(QStringLiteral("title")), std::optional<QString>(QStringLiteral("A title")));
        QVERIFY(!seen.first().object.isValid());
    }
};

// No window is made here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestChatViewModel)
#include "tst_ChatViewModel.moc"
