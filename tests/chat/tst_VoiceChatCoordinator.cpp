/*
 * Checks how dictated speech gets into the message field and out of it again. The fake engine's
 * transcripts, errors and state pass through the coordinator to the view model, while changes to
 * the field travel back and can stop the engine. A dictation goes from idle through recording and
 * finalizing to idle. The tests drive both sides by hand and read the field, the state and the
 * engine's counters of stops and toggles.
 */
#include "chat/VoiceChatCoordinator.h"
#include "support/ChatWindowFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// One window's view model, a fake dictation engine and the coordinator between them.
struct Dictation {
    // The order of these members matters: the view model is built from the fixture's services, and
    // the coordinator holds pointers to the view model and the voice. Being last, it is destroyed
    // first, while both still exist.
    ChatWindowFixture f;
    ChatViewModel::Owner vm = ChatViewModel::create(std::nullopt, f.services());
    FakeVoiceInput voice;
    std::unique_ptr<VoiceChatCoordinator> coordinator;

    explicit Dictation(const QString &typed = {})
    {
        // Typed before the coordinator exists, so the text is what it finds at the start and not a
        // keystroke it sees.
        vm->composer()->setInputText(typed);
        coordinator = std::make_unique<VoiceChatCoordinator>(vm.get(), &voice);
    }
    QString field() const { return vm->composer()->inputText(); }
};

} // namespace

class TestVoiceChatCoordinator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialValuesAreNoChange()
    {
        ChatWindowFixture f;
        auto vm = ChatViewModel::create(std::nullopt, f.services());
        vm->composer()->setInputText(QStringLiteral("draft"));
        FakeVoiceInput voice;
        // The engine is already recording, with a transcript and an error, before anyone listens.
        // The coordinator must report that state but copy neither text nor error, and must not
        // take the draft for typing that stops the engine.
        voice.set(true, false);
        voice.say(QStringLiteral("heard before"));
        voice.fail(QStringLiteral("Microphone is busy."));
        VoiceChatCoordinator coordinator(vm.get(), &voice);
        QCOMPARE(vm->composer()->inputText(), QStringLiteral("draft"));
        QVERIFY(vm->errorMessageShown().isEmpty());
        QCOMPARE(voice.stops, 0);
        QCOMPARE(coordinator.voiceState(), QStringLiteral("recording"));
    }

    void transcriptsFollowTheTypedPrefix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // A blank is put between typed text and speech only where one is needed: not after an
        // empty field, and not after "Note ", which already ends in one.
        QTest::newRow("empty field") << ""
                                     << "book a table";
        QTest::newRow("typed text") << "Reminder:"
                                    << "Reminder: book a table";
        QTest::newRow("typed text ending in a blank") << "Note "
                                                      << "Note book a table";
    }
    void transcriptsFollowTheTypedPrefix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Dictation d(typed);
        d.voice.say(QStringLiteral("stale")); // idle: the field is left alone
        QCOMPARE(d.field(), typed);
        d.coordinator->toggle();
        QCOMPARE(d.coordinator->voiceState(), QStringLiteral("recording"));
        // Each transcript holds everything heard so far and replaces the one before, behind the
        // typed prefix. Appending them would give "book book a table".
        d.voice.say(QStringLiteral("book"));
        d.voice.say(QStringLiteral("book a table"));
        QCOMPARE(d.field(), shown);
        QCOMPARE(d.voice.stops, 0); // its own writes do not stop it
        // The last transcript is remembered as the whole field text, prefix included.
        QCOMPARE(d.coordinator->lastVoiceTranscript(), shown);
    }

    void typingStopsAndTheFinalTranscriptWins_data()
    {
        QTest::addColumn<QString>("finalTranscript");
        QTest::addColumn<QString>("field");
        // Both rows start from "hello" heard and "hellox" typed. A final result that differs from
        // the last transcript overwrites the field and the x with it; an equal one writes nothing,
        // so the x stays.
        QTest::newRow("final differs: replaces the typed character") << "hello world"
                                                                     << "hello world";
        QTest::newRow("final the same: the typed character stays") << "hello"
                                                                   << "hellox";
    }
    void typingStopsAndTheFinalTranscriptWins()
    {
        QFETCH(QString, finalTranscript);
        QFETCH(QString, field);
        Dictation d;
        d.coordinator->toggle();
        d.voice.say(QStringLiteral("hello"));
        d.vm->composer()->setInputText(QStringLiteral("hellox")); // a keystroke
        QCOMPARE(d.voice.stops, 1);
        QCOMPARE(d.coordinator->voiceState(), QStringLiteral("finalizing"));
        d.vm->composer()->setInputText(QStringLiteral("helloxy")); // while finalizing nothing more is stopped
        QCOMPARE(d.voice.stops, 1);
        // Back to a single typed character, which is what the second row expects to find.
        d.vm->composer()->setInputText(QStringLiteral("hellox"));
        d.voice.say(finalTranscript);
        d.voice.set(false, false);
        QCOMPARE(d.field(), field);
    }

    void sendingWhileRecordingDropsLaterTranscripts()
    {
        Dictation d;
        // The scripted reply lets the run finish; without an end to it the wait further down would
        // time out.
        d.f.provider->setResponder(
            [](const ScriptedRequest &, int) { return ScriptedReply::text(QStringLiteral("ok")); });
        d.coordinator->toggle();
        d.voice.say(QStringLiteral("send this"));
        d.coordinator->submit(); // Return: stop, then send
        // Sending empties the field, which is a change too, but the engine is already finalizing
        // by then, so the count stays at 1.
        QCOMPARE(d.voice.stops, 1);
        QCOMPARE(d.coordinator->voiceState(), QStringLiteral("finalizing"));
        QVERIFY(d.field().isEmpty());
        QCOMPARE(d.vm->displayMessages().first().textContent(), QStringLiteral("send this"));
        d.voice.say(QStringLiteral("send this please")); // the final result of a sent dictation
        d.voice.set(false, false);
        QVERIFY(d.field().isEmpty());
        QVERIFY(waitUntil([&] { return !d.vm->runs()->hasActiveRun(); }));

        // The next dictation counts again.
        d.coordinator->toggle();
        // The new dictation lifts the dropping, and its prefix is the field as the sending left
        // it: empty.
        d.voice.say(QStringLiteral("next"));
        QCOMPARE(d.field(), QStringLiteral("next"));
    }

    void sendButtonWhileRecordingStopsThroughTheClearing()
    {
        Dictation d;
        d.f.provider->setResponder(
            [](const ScriptedRequest &, int) { return ScriptedReply::text(QStringLiteral("ok")); });
        d.coordinator->toggle();
        d.voice.say(QStringLiteral("from the button"));
        // The coordinator is not called here. It sees the field being emptied during a recording
        // and stops the engine, as for a keystroke. Unlike after a keystroke, the later transcript
        // is dropped, or the sent text would reappear in the field.
        d.vm->send(); // the send button calls send directly
        QCOMPARE(d.voice.stops, 1);
        d.voice.say(QStringLiteral("from the button!"));
        QVERIFY(d.field().isEmpty());
        QVERIFY(waitUntil([&] { return !d.vm->runs()->hasActiveRun(); }));
    }

    void pressingWhileFinalizingCancelsAndKeepsTheField()
    {
        Dictation d;
        d.coordinator->toggle();
        d.voice.say(QStringLiteral("almost"));
        d.coordinator->toggle(); // stop
        QCOMPARE(d.coordinator->voiceState(), QStringLiteral("finalizing"));
        d.coordinator->toggle(); // cancel
        QCOMPARE(d.coordinator->voiceState(), QStringLiteral("idle"));
        QCOMPARE(d.field(), QStringLiteral("almost"));
        // All three presses are passed on to the engine as toggles: start, stop and cancel.
        QCOMPARE(d.voice.toggles, 3);
    }

    void errorsReachTheBannerAndStay()
    {
        Dictation d;
        const QString sentence = QStringLiteral("No speech was detected.");
        // No dictation is running, and the engine's error is shown all the same.
        d.voice.fail(sentence);
        QCOMPARE(d.vm->errorMessageShown(), sentence);
        d.coordinator->toggle(); // a new dictation clears the engine's error, not the chat's
        d.voice.say(QStringLiteral("fine now"));
        d.voice.set(false, false);
        QCOMPARE(d.vm->errorMessageShown(), sentence);
        // The banner has to be emptied first, or the last check would pass on the sentence left
        // over from the first failure.
        d.vm->clearError();
        d.voice.fail(sentence); // the same sentence again reaches the chat again
        QCOMPARE(d.vm->errorMessageShown(), sentence);
    }
};

QTEST_GUILESS_MAIN(TestVoiceChatCoordinator)
#include "tst_VoiceChatCoordinator.moc"
