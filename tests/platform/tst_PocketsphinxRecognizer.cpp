/*
 * Runs whole dictations through VoiceInputManager: toggling starts a recording, a scripted source
 * plays samples into it, and toggling again moves it to finalizing until the transcript or an
 * error is there. Decoding goes on in the background, so results are waited for. The model is
 * shared by the whole process, and its load count ties the tests together: it is checked to be
 * zero before the first and one after the last.
 */
#include "app/VoiceInputManager.h"
#include "platform/PocketsphinxDecoder.h"
#include "platform/PocketsphinxRecognizer.h"
#include "support/MachineOffers.h"
#include "support/ScriptedAudioSource.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString testData = QStringLiteral("/usr/share/pocketsphinx/test/data/");

// The manager owns the audio source; `audio` is a plain pointer kept to feed it and is valid as
// long as the manager is. It must stay declared before `manager`, because members are initialized
// in that order and the manager's initializer uses it.
struct Window {
    ScriptedAudioSource *audio = new ScriptedAudioSource;
    VoiceInputManager manager {PocketsphinxRecognizer::forLocale(QLocale(QLocale::English, QLocale::UnitedStates)),
        std::unique_ptr<AudioSource>(audio)};

    // Finalizing counts as busy: after the second toggle the recording has ended, but the
    // transcript may still change.
    bool isIdle() const { return !manager.isRecording() && !manager.isFinalizing(); }
};

// Loading the model and decoding take seconds on a busy machine.
constexpr int decodeTimeoutMs = 60000;

} // namespace

// Dictation through the real decoder, fed recordings instead of a microphone.
class TestPocketsphinxRecognizer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!PocketsphinxDecoder::modelFor(QLocale::c()) || !QFile::exists(testData + QStringLiteral("goforward.raw")))
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::SetUpTools, QStringLiteral("needs pocketsphinx-en-us and pocketsphinx-testdata"));
        QCOMPARE(PocketsphinxDecoder::loadCount(), 0); // nothing loads before the first dictation
    }

    void dictation_data()
    {
        QTest::addColumn<QByteArray>("samples");
        QTest::addColumn<QString>("expectedTranscript");
        QTest::addColumn<QString>("expectedError");

        QTest::newRow("go forward") << readSamples(testData + QStringLiteral("goforward.raw"))
                                    << "go forward ten meters"
                                    << "";
        QTest::newRow("something") << readSamples(testData + QStringLiteral("something.raw"))
                                   << "go somewhere and do something"
                                   << "";
        // Silence is not an empty success: the transcript stays empty and the no-speech text is
        // set as the error.
        QTest::newRow("silence") << QByteArray(2 * 16000 * 2, '\0') << "" << VoiceInputManager::noSpeechText();
    }

    void dictation()
    {
        QFETCH(QByteArray, samples);
        QFETCH(QString, expectedTranscript);
        QFETCH(QString, expectedError);

        TestEnvironment env;
        Window window;
        window.manager.toggleRecording();
        QVERIFY(window.manager.isRecording());
        int partialsWhileRecording = 0;
        connect(&window.manager, &VoiceInputManager::transcriptChanged, this,
            [&] { partialsWhileRecording += window.manager.isRecording(); });
        window.audio->play(samples);
        if (!expectedTranscript.isEmpty()) {
            // Words must appear while the recording is still running, not only once it has been
            // stopped. The silent row has none to wait for.
            QVERIFY(waitUntil([&] { return partialsWhileRecording > 0; }, decodeTimeoutMs));
            QVERIFY(window.manager.isRecording());
        }

        window.manager.toggleRecording();
        QVERIFY(window.manager.isFinalizing());
        QVERIFY(waitUntil([&] { return window.isIdle(); }, decodeTimeoutMs));
        QCOMPARE(window.manager.transcript(), expectedTranscript);
        QCOMPARE(window.manager.error(), expectedError);
        QVERIFY(!window.manager.hasRequest() && !window.manager.hasTask());
    }

    void aDictationInAnotherWindowCancelsTheRunningOne()
    {
        TestEnvironment env;
        Window first;
        Window second;
        const QByteArray words = readSamples(testData + QStringLiteral("goforward.raw"));
        first.manager.toggleRecording();
        // Half the recording leaves the first window in the middle of its dictation when the
        // second one starts.
        first.audio->play(words.left(words.size() / 2));

        second.manager.toggleRecording();
        // Checked without waiting: the first window has to be idle, with its audio stopped, by the
        // time the second toggle returns.
        QVERIFY(first.isIdle());
        QVERIFY(!first.audio->isCapturing());
        QVERIFY(second.manager.isRecording());
        // Whatever was recognized so far, possibly nothing. Comparing it again at the end shows
        // that no late result reached the cancelled window.
        const QString firstTranscript = first.manager.transcript();

        second.audio->play(words);
        second.manager.toggleRecording();
        QVERIFY(waitUntil([&] { return second.isIdle(); }, decodeTimeoutMs));
        QCOMPARE(second.manager.transcript(), QStringLiteral("go forward ten meters"));
        QCOMPARE(first.manager.transcript(), firstTranscript);
        // Being cancelled by another window is not reported as an error.
        QCOMPARE(first.manager.error(), QString());
    }

    void aWindowClosedMidDictationLeavesTheRecognizerUsable()
    {
        TestEnvironment env;
        const QByteArray words = readSamples(testData + QStringLiteral("something.raw"));
        {
            Window closing;
            closing.manager.toggleRecording();
            // The window is destroyed right after this, with its recording never stopped and its
            // samples perhaps not yet decoded.
            closing.audio->play(words);
        }
        Window next;
        next.manager.toggleRecording();
        next.audio->play(words);
        // Stopped straight after playing, yet the full sentence is expected: samples already
        // handed over are still decoded.
        next.manager.toggleRecording();
        QVERIFY(waitUntil([&] { return next.isIdle(); }, decodeTimeoutMs));
        QCOMPARE(next.manager.transcript(), QStringLiteral("go somewhere and do something"));
    }

    void locales_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("available");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << true;
        // British English is served too, and so is the C locale below, although the model needed
        // by these tests is the US English one.
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << true;
        QTest::newRow("C") << QLocale::c() << true;
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << false;
    }

    void locales()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, available);
        QCOMPARE(bool(PocketsphinxRecognizer::forLocale(locale)), available);

        TestEnvironment env;
        auto *audio = new ScriptedAudioSource;
        // For `de_DE` the recognizer passed in is empty. The manager must accept that, report it
        // at the first toggle and never start the audio, hence zero starts against one for the
        // other rows.
        VoiceInputManager manager(PocketsphinxRecognizer::forLocale(locale), std::unique_ptr<AudioSource>(audio));
        manager.toggleRecording();
        QCOMPARE(manager.error(), available ? QString() : QStringLiteral("Speech recognizer unavailable."));
        QCOMPARE(audio->starts, available ? 1 : 0);
        manager.toggleRecording();
    }

    void aMissingModelIsUnavailable()
    {
        TestEnvironment env;
        // The second argument is the folder searched for models, and the fresh environment has
        // none in it.
        QVERIFY(!PocketsphinxDecoder::modelFor(QLocale::c(), env.root()));
    }

    // Every dictation above, in whichever window, used the same loaded model. The count is one
    // only if at least one test that dictates has run.
    void cleanupTestCase() { QCOMPARE(PocketsphinxDecoder::loadCount(), 1); }
};

QTEST_GUILESS_MAIN(TestPocketsphinxRecognizer)
#include "tst_PocketsphinxRecognizer.moc"
