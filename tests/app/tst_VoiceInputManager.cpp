/*
 * Drives the voice input manager through dictations with a scripted recogniser and a scripted
 * audio source, so no microphone or speech service is needed. Rig creates both fakes, hands them
 * to the manager and keeps plain pointers to them. A test toggles recording, plays samples or
 * sends an answer, then compares the manager's state with what the fakes recorded. Answers carry
 * the number of their dictation, and the tests of stale answers rest on that.
 */
#include "app/VoiceInputManager.h"
#include "core/DiagnosticLogger.h"
#include "support/ScriptedAudioSource.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A recogniser the test answers for; it records what the manager asks of it.
class ScriptedRecognizer final : public SpeechRecognizer {
    Q_OBJECT
public:
    bool available = true;
    // Dictation numbers in the order of the calls. Comparing ended or cancelled with begun shows
    // that the call came once for each dictation and with the right number.
    QList<quint64> begun, ended, cancelled;
    qint64 samplesHeard = 0;

    bool isAvailable() const override { return available; }
    // The returned sink holds a pointer to this object and must not be called after the recogniser
    // is gone.
    AudioSink begin(quint64 dictation) override
    {
        begun.append(dictation);
        return [this](QByteArray samples) { samplesHeard += samples.size() / 2; };
    }
    void endAudio(quint64 dictation) override { ended.append(dictation); }
    void cancel(quint64 dictation) override { cancelled.append(dictation); }

    // Answers for the latest dictation, so begin() must have been called before: last() needs a
    // list that is not empty.
    void answer(const RecognitionAnswer &answer) { Q_EMIT answered(begun.last(), answer); }
};

// The manager owns both fakes through its unique_ptrs, so the pointers here are valid while it
// lives and must not be deleted. They are declared first because members are initialised in that
// order and the manager's initialiser reads them.
struct Rig {
    ScriptedRecognizer *recognizer = new ScriptedRecognizer;
    ScriptedAudioSource *audio = new ScriptedAudioSource;
    VoiceInputManager manager {std::unique_ptr<SpeechRecognizer>(recognizer), std::unique_ptr<AudioSource>(audio)};

    // Needs an idle rig, as the same toggle would stop a running recording. The capture starts
    // asynchronously, hence the wait.
    void startRecording()
    {
        manager.toggleRecording();
        QVERIFY(waitUntil([this] { return manager.isRecording(); }));
    }
    bool isIdle() const { return !manager.isRecording() && !manager.isFinalizing(); }
};

RecognitionAnswer partial(const QString &text)
{
    return {text, false, RecognitionAnswer::Error::None, {}};
}

RecognitionAnswer finalAnswer(const QString &text)
{
    return {text, true, RecognitionAnswer::Error::None, {}};
}

// Carries no text at all instead of an empty one; words from an earlier partial answer stay in the
// transcript.
RecognitionAnswer noSpeech()
{
    return {std::nullopt, true, RecognitionAnswer::Error::NoSpeech, {}};
}

// Not marked as final, so the error alone has to end the dictation.
RecognitionAnswer failure(const QString &text)
{
    return {std::nullopt, false, RecognitionAnswer::Error::Other, text};
}

// Flushes first so that errors logged a moment ago are in the list, then keeps only those with the
// voice input tag.
QStringList voiceInputErrors()
{
    DiagnosticLogger::flush();
    return DiagnosticLogger::recentErrors(50).filter(QStringLiteral("[VoiceInput]"));
}

} // namespace

// Lets answers_data() have a column of this type. The macro must stand outside the namespaces.
Q_DECLARE_METATYPE(kestrune::RecognitionAnswer)

class TestVoiceInputManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noInputDevice()
    {
        TestEnvironment env;
        Rig rig;
        rig.audio->rate = 0;
        rig.manager.toggleRecording();

        // No wait is needed: a rate of 0 is refused within toggleRecording(), and the audio source
        // is not started.
        QCOMPARE(rig.manager.error(), VoiceInputManager::microphoneUnavailableText());
        QVERIFY(!rig.manager.hasRequest());
        QVERIFY(rig.isIdle());
        QCOMPARE(rig.audio->starts, 0);
        const QStringList errors = voiceInputErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(QStringLiteral("[ERROR] [VoiceInput] Invalid audio format: sampleRate is 0 — "
                                                       "no microphone available or hardware not ready")));
    }

    void captureFailsToStart()
    {
        TestEnvironment env;
        Rig rig;
        rig.audio->startFailure = QStringLiteral("The audio input could not be opened.");
        rig.manager.toggleRecording();
        QVERIFY(waitUntil([&] { return !rig.manager.error().isEmpty(); }));

        QCOMPARE(rig.manager.error(), VoiceInputManager::microphoneUnavailableText());
        QVERIFY(rig.isIdle());
        QVERIFY(!rig.manager.hasRequest() && !rig.manager.hasTask());
        // A dictation whose audio could not start must not stay open in the recogniser.
        QCOMPARE(rig.recognizer->cancelled, rig.recognizer->begun);
        // The user sees the general microphone text, while the actual cause goes to the log.
        const QStringList errors = voiceInputErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(
            errors.first().contains(QStringLiteral("Microphone start failed: The audio input could not be opened.")));
    }

    void recognizerUnavailable()
    {
        TestEnvironment env;
        Rig rig;
        rig.recognizer->available = false;
        rig.manager.toggleRecording();
        QCOMPARE(rig.manager.error(), VoiceInputManager::recognizerUnavailableText());
        QCOMPARE(rig.audio->starts, 0);

        // A manager without a recogniser must act as if it had one that is unavailable.
        VoiceInputManager none(nullptr, std::make_unique<ScriptedAudioSource>());
        none.toggleRecording();
        QCOMPARE(none.error(), VoiceInputManager::recognizerUnavailableText());
    }

    // With stopFirst the answer meets a manager that is finalising, without it one that still
    // records. A partialFirst that is not empty gives the manager words beforehand.
    void answers_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<QString>("partialFirst");
        QTest::addColumn<RecognitionAnswer>("answer");
        QTest::addColumn<QString>("expectedTranscript");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<bool>("expectedRecording");

        QTest::newRow("partial while recording") << false << "" << partial("go") << "go"
                                                 << "" << true;
        QTest::newRow("final after stop") << true << "go" << finalAnswer("go forward") << "go forward"
                                          << "" << false;
        QTest::newRow("no speech after stop")
            << true << "" << noSpeech() << "" << VoiceInputManager::noSpeechText() << false;
        // With "hello" already heard, the report of no speech is not shown as an error. In the row
        // above nothing was heard, so it is.
        QTest::newRow("no speech after words") << true << "hello" << noSpeech() << "hello"
                                               << "" << false;
        // After the stop the words are kept and the error text is not shown, unlike in the next
        // row.
        QTest::newRow("other error after stop") << true << "hi" << failure("Decoder broke") << "hi"
                                                << "" << false;
        // While recording nothing more would come: the dictation ends and the capture stops.
        QTest::newRow("other error while recording") << false << "hi" << failure("Decoder broke") << "hi"
                                                     << "Decoder broke" << false;
        QTest::newRow("final while recording") << false << "" << finalAnswer("done") << "done"
                                               << "" << false;
    }

    void answers()
    {
        QFETCH(bool, stopFirst);
        QFETCH(QString, partialFirst);
        QFETCH(RecognitionAnswer, answer);
        QFETCH(QString, expectedTranscript);
        QFETCH(QString, expectedError);
        QFETCH(bool, expectedRecording);

        TestEnvironment env;
        Rig rig;
        rig.startRecording();
        // 4096 bytes are 2048 samples of two bytes each, and all must reach the sink.
        rig.audio->play(QByteArray(4096, '\0'));
        QCOMPARE(rig.recognizer->samplesHeard, 2048);
        if (!partialFirst.isEmpty())
            rig.recognizer->answer(partial(partialFirst));
        if (stopFirst) {
            rig.manager.toggleRecording();
            QVERIFY(rig.manager.isFinalizing());
            QCOMPARE(rig.recognizer->ended, rig.recognizer->begun);
        }
        rig.recognizer->answer(answer);

        // Read straight after the signal, so the manager has to deal with the answer before
        // answer() returns.
        QCOMPARE(rig.manager.transcript(), expectedTranscript);
        QCOMPARE(rig.manager.error(), expectedError);
        QCOMPARE(rig.manager.isRecording(), expectedRecording);
        // The capture must end together with the recording, or the microphone would stay open.
        QCOMPARE(rig.audio->isCapturing(), expectedRecording);
        QVERIFY(!rig.manager.isFinalizing());
        QCOMPARE(rig.manager.hasTask(), expectedRecording);
        QCOMPARE(rig.audio->starts, 1);
    }

    // A toggle while the result is awaited does not start a new dictation. It cancels the old one,
    // leaves nothing pending and keeps the words heard so far.
    void toggleWhileFinalisingAbandonsTheAnswer()
    {
        TestEnvironment env;
        Rig rig;
        rig.startRecording();
        rig.recognizer->answer(partial(QStringLiteral("hello")));
        rig.manager.toggleRecording();
        QVERIFY(rig.manager.isFinalizing());
        rig.manager.toggleRecording();

        QVERIFY(rig.isIdle());
        QVERIFY(!rig.manager.hasRequest() && !rig.manager.hasTask());
        QCOMPARE(rig.recognizer->cancelled, rig.recognizer->begun);
        QCOMPARE(rig.manager.transcript(), QStringLiteral("hello"));
        // The abandoned dictation's late answer changes nothing.
        rig.recognizer->answer(finalAnswer(QStringLiteral("hello world")));
        QCOMPARE(rig.manager.transcript(), QStringLiteral("hello"));
        QVERIFY(rig.isIdle());
    }

    void aNewDictationStartsClean()
    {
        TestEnvironment env;
        Rig rig;
        rig.startRecording();
        rig.manager.toggleRecording();
        rig.recognizer->answer(noSpeech());
        QCOMPARE(rig.manager.error(), VoiceInputManager::noSpeechText());
        // Gives the next start something to clear, since the transcript is still empty after a
        // dictation without speech.
        rig.manager.setTranscript(QStringLiteral("typed by the view"));

        // Created after setTranscript(), so it counts only the clearing.
        QSignalSpy transcripts(&rig.manager, &VoiceInputManager::transcriptChanged);
        rig.startRecording();
        QCOMPARE(rig.manager.transcript(), QString());
        QCOMPARE(rig.manager.error(), QString());
        QCOMPARE(transcripts.count(), 1);
        QCOMPARE(rig.recognizer->begun.size(), 2);
        // Were the numbers equal, the manager could not tell a late answer to the first dictation
        // from one to the second.
        QVERIFY(rig.recognizer->begun[0] != rig.recognizer->begun[1]);
        // An answer still on its way for the first dictation is not this one's.
        Q_EMIT rig.recognizer->answered(rig.recognizer->begun[0], finalAnswer(QStringLiteral("old")));
        QCOMPARE(rig.manager.transcript(), QString());
        QVERIFY(rig.manager.isRecording());
    }

    // The second and third toggle arrive while the source holds the start back. If they were
    // queued as a stop and a start, the counts below would be 2.
    void togglesDuringAStartAreIgnored()
    {
        TestEnvironment env;
        Rig rig;
        rig.audio->holdStart = true;
        rig.manager.toggleRecording();
        rig.manager.toggleRecording();
        rig.manager.toggleRecording();
        QVERIFY(!rig.manager.isRecording());
        rig.audio->release();
        QVERIFY(waitUntil([&] { return rig.manager.isRecording(); }));
        QCOMPARE(rig.audio->starts, 1);
        QCOMPARE(rig.recognizer->begun.size(), 1);
    }

    // Losing the recogniser ends the dictation quietly: the capture stops, no error is shown and
    // the partial words stay.
    void anotherWindowTakingTheRecognizerOverEndsTheDictation()
    {
        TestEnvironment env;
        Rig rig;
        rig.startRecording();
        rig.recognizer->answer(partial(QStringLiteral("half")));
        Q_EMIT rig.recognizer->preempted(rig.recognizer->begun.last());
        QVERIFY(rig.isIdle());
        QVERIFY(!rig.audio->isCapturing());
        QCOMPARE(rig.manager.error(), QString());
        QCOMPARE(rig.manager.transcript(), QStringLiteral("half"));
    }

    // Calls stopRecording() directly, because a toggle in the idle state would start a dictation.
    void stopWhenIdleDoesNothing()
    {
        TestEnvironment env;
        Rig rig;
        QSignalSpy finalizing(&rig.manager, &VoiceInputManager::isFinalizingChanged);
        rig.manager.stopRecording();
        QCOMPARE(finalizing.count(), 0);
        QVERIFY(rig.recognizer->ended.isEmpty());
    }
};

// The .moc include below serves both Q_OBJECT classes of this file, the scripted recogniser as
// well as the test, and so comes after them.
QTEST_GUILESS_MAIN(TestVoiceInputManager)
#include "tst_VoiceInputManager.moc"
