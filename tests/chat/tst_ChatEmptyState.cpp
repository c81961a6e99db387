/*
 * Opens an empty chat in a shown transcript and checks the key hint, greeting, ready badge and tip
 * against the view model behind them. A table drives the first test: a provider id and an optional
 * stored key go in, and the test follows the key look-up to the hint and then to the tip picked
 * from the matching pool. The second test fills the shared database through separate chats and
 * checks the conversation count. What depends on the look-up is polled, because it finishes after
 * the refresh call returns.
 */
#include "ShownTranscript.h"
#include "chat/ChatViewModel.h"
#include "chat/TipGenerator.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/SqliteConnection.h"
#include "support/ScriptedProvider.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

// What an empty chat shows, read through the shown transcript.
class TestChatEmptyState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    void emptyState_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("storedKey"); // "-" for none
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("readsKeychain");
        QTest::newRow("anthropic, no key") << "anthropic"
                                           << "-" << true << true;
        // A stored but empty key counts as no key: the entry is found, yet the hint still shows.
        QTest::newRow("openai, empty key") << "openai"
                                           << "" << true << true;
        QTest::newRow("groq with a key") << "groq"
                                         << "gsk-1" << false << true;
        QTest::newRow("ollama") << "ollama"
                                << "-" << false << false;
        QTest::newRow("zunfa") << "zunfa"
                               << "-" << false << false;
        // Ids are matched by case, so "Anthropic" is not "anthropic": it gets no hint and no key
        // is looked up for it.
        QTest::newRow("unknown id") << "Anthropic"
                                    << "-" << false << false;
    }
    void emptyState()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, storedKey);
        QFETCH(bool, hint);
        QFETCH(bool, readsKeychain);
        ShownTranscript t(providerId);
        // The key goes in before the refresh, under a name built from the id, such as
        // "groq_api_key". The "-" rows insert nothing, while the empty-key row inserts an empty
        // string.
        if (storedKey != QLatin1String("-"))
            t.book->keys.insert(providerId + QStringLiteral("_api_key"), storedKey);
        t.vm->refreshEmptyState();
        QVERIFY(t.show());
        QTRY_COMPARE(t.visible(QStringLiteral("apiKeyHint")), hint);
        QTRY_COMPARE(t.vm->emptyState()->hasApiKey(), !hint);
        if (readsKeychain) {
            // The look-up is asynchronous: with no key the hint shows before it ends.
            QTRY_VERIFY(!t.book->reads.isEmpty());
            QCOMPARE(t.book->reads.last(), providerId + QStringLiteral("_api_key"));
        } else
            QVERIFY(t.book->reads.isEmpty());
        // The tip is picked once the key look-up ends, which the checks above may not wait for.
        QTRY_VERIFY(TipGenerator::candidates(!hint, 0).contains(t.vm->emptyState()->tip()));
        // The setup tip must be in the pool exactly when the hint shows, so the banner cannot ask
        // for a key that is already there.
        const auto candidates
            = TipGenerator::candidates(t.vm->emptyState()->hasApiKey(), t.vm->emptyState()->conversationCount());
        const bool offersKeySetup = std::any_of(candidates.begin(), candidates.end(),
            [](const TipGenerator::Tip &tip) { return tip.id == QLatin1String("setup_key"); });
        QCOMPARE(offersKeySetup, hint);
        QVERIFY(!t.view.text(QStringLiteral("greetingText")).isEmpty());
        QVERIFY(t.visible(QStringLiteral("readyBadge")));
        // The tip of the view model shows in the banner once it is picked.
        QTRY_COMPARE(t.view.find(QStringLiteral("emptyStateTip"))->opacity(), 1.0);
        QCOMPARE(t.view.text(QStringLiteral("tipText")), t.vm->emptyState()->tip().text);
        if (providerId == QLatin1String("ollama") || providerId == QLatin1String("anthropic"))
            t.view.grab(QStringLiteral("empty-") + providerId);

        // A provider changed while the chat is empty is checked again.
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        // Nothing calls refreshEmptyState() here: the change of the setting alone has to take the
        // hint away, as it must in the "anthropic" row, where it was showing.
        QTRY_VERIFY(!t.visible(QStringLiteral("apiKeyHint")));
        QVERIFY(t.view.noWarnings());
    }

    // The count of stored conversations leaves out archived ones and picks the tip pool.
    void conversationCount()
    {
        ShownTranscript t;
        // Three separate chats write to the same database, so "Hello 0" to "Hello 2" make three
        // conversations. The chat under test sends nothing and adds none.
        for (int i = 0; i < 3; ++i) {
            t.provider->enqueue(ScriptedReply::text(QStringLiteral("Hi.")));
            auto other = ChatViewModel::create(std::nullopt, [&] {
                ChatServices s;
                s.database = t.db;
                s.appState = &t.appState;
                s.providerFor
                    = [provider = t.provider](const QString &, QString *) -> ModelProviderPtr { return provider; };
                return s;
            }());
            other->composer()->setInputText(QStringLiteral("Hello %1").arg(i));
            other->send();
            // The run must be over before the end of this pass, where the chat that owns it is
            // destroyed.
            QTRY_VERIFY(!other->runs()->hasActiveRun());
        }
        t.vm->refreshEmptyState();
        QCOMPARE(t.vm->emptyState()->conversationCount(), 3);
        // Which session the subquery picks does not matter, since archiving one of the three
        // leaves two.
        t.db->write([](SqliteConnection &db) {
            db.execute(
                QStringLiteral("UPDATE sessions SET isArchived = 1 WHERE id = (SELECT id FROM sessions LIMIT 1)"));
        });
        t.vm->refreshEmptyState();
        QCOMPARE(t.vm->emptyState()->conversationCount(), 2);
    }
};

QTEST_MAIN(TestChatEmptyState)
#include "tst_ChatEmptyState.moc"
