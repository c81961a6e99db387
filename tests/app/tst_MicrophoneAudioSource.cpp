/*
 * Plays a recording of speech into the input pipe of a private sound server and checks what comes
 * out of the capture. One test compares the captured bytes with the recording, and the others
 * dictate through VoiceInputManager and compare the words. One server, started in initTestCase(),
 * serves them all, and the test functions run in the order they are declared. The last one kills
 * it, so a test placed after that would have nothing to capture from.
 */
#include "app/MicrophoneAudioSource.h"
#include "app/VoiceInputManager.h"
#include "support/MachineOffers.h"
#include "support/PrivateSoundServer.h"
#include "support/ScriptedAudioSource.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>
#include <thread>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString recording = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

// Writes into the server's input pipe from a thread of its own: the pipe holds less than a
// recording, and the main thread must keep reading the capture meanwhile.
class Speaker {
public:
    Speaker(const QString &pipe, QByteArray samples)
        : m_thread([pipe, samples = std::move(samples)] {
            // Opening a pipe for writing blocks until something has it open for reading, and a
            // large write blocks whenever the pipe is full. Both waits happen on this thread. If
            // the open fails, nothing is written and the test's own wait times out.
            QFile file(pipe);
            if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                file.write(samples);
        })
    {
    }
    // Waits until the last sample has gone into the pipe. A Speaker made as a temporary therefore
    // holds up its statement until all its samples are written.
    ~Speaker() { m_thread.join(); }

private:
    std::thread m_thread;
};

} // namespace

// Capture through a real sound server, with a pipe as its microphone.
class TestMicrophoneAudioSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateSoundServer::isAvailable() || !QFile::exists(recording))
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::SetUpTools, QStringLiteral("needs pulseaudio and pocketsphinx-testdata"));
        QVERIFY(m_server.start());
    }

    void capturesWhatTheInputHearsInChunks()
    {
        TestEnvironment env;
        MicrophoneAudioSource source;
        QCOMPARE(source.sampleRate(), AudioSource::targetSampleRate);
        QList<QByteArray> chunks;
        // The callback appends to chunks without a lock, so it has to run on the test's own
        // thread, while waitUntil() is waiting.
        const std::optional<QString> failure
            = runTask(source.start([&](QByteArray chunk) { chunks.append(std::move(chunk)); }));
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));

        const QByteArray samples = readSamples(recording);
        qsizetype received = 0;
        {
            Speaker speaker(m_server.feedPath(), samples);
            QVERIFY(waitUntil(
                [&] {
                    received = 0;
                    for (const QByteArray &chunk : chunks)
                        received += chunk.size();
                    // A frame is two bytes, so chunkFrames * 2 is one full chunk. Up to that much
                    // may be missing, because a part-filled chunk has not been handed over yet.
                    return received >= samples.size() - AudioSource::chunkFrames * 2;
                },
                30000));
        }
        source.stop();
        // Stopping a source that is already stopped must do no harm.
        source.stop();
        QByteArray captured;
        for (int i = 0; i < chunks.size(); ++i) {
            // Only the last chunk may be short.
            if (i + 1 < chunks.size())
                QCOMPARE(chunks[i].size(), AudioSource::chunkFrames * 2);
            captured += chunks[i];
        }
        // The server captures in the wanted format, so the samples arrive untouched.
        QVERIFY(captured.size() >= samples.size() - AudioSource::chunkFrames * 2);
        // left() returns the whole recording when more than that was captured, so extra bytes fail
        // here just as altered ones do.
        QCOMPARE(captured, samples.left(captured.size()));
    }

    void dictationThroughTheSoundServer()
    {
        TestEnvironment env;
        // Set before the manager exists, so that it finds US English whenever it reads the default
        // locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        VoiceInputManager manager;
        manager.toggleRecording();
        // Read straight after the toggle with no wait: recording must have begun, or failed with
        // an error, by the time toggleRecording() returns.
        QVERIFY2(manager.isRecording(), qPrintable(manager.error()));
        {
            Speaker speaker(m_server.feedPath(), readSamples(recording));
            QVERIFY(waitUntil([&] { return !manager.transcript().isEmpty(); }, 60000));
        }
        // Enough silence after the words for their end to reach the recogniser.
        Speaker(m_server.feedPath(), QByteArray(16000, '\0'));
        // The last word recognised so far: all of the recording came through.
        QVERIFY(waitUntil([&] { return manager.transcript().endsWith(QLatin1String("meters")); }, 60000));
        manager.toggleRecording();
        // The transcript is compared only once both flags are down, since recognition may go on
        // after recording has ended.
        QVERIFY(waitUntil([&] { return !manager.isRecording() && !manager.isFinalizing(); }, 60000));
        QCOMPARE(manager.transcript(), QStringLiteral("go forward ten meters"));
        QCOMPARE(manager.error(), QString());
    }

    // Last: the server stays down.
    void aServerThatDiesKeepsWhatWasHeard()
    {
        TestEnvironment env;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        VoiceInputManager manager;
        manager.toggleRecording();
        QVERIFY2(manager.isRecording(), qPrintable(manager.error()));
        {
            Speaker speaker(m_server.feedPath(), readSamples(recording));
            Speaker(m_server.feedPath(), QByteArray(16000, '\0'));
            QVERIFY(waitUntil([&] { return manager.transcript().endsWith(QLatin1String("meters")); }, 60000));
        }
        // The server goes while the manager is still recording, so the toggle below has to finish
        // from what was already heard. Unlike the test above, this one asserts nothing about
        // error().
        m_server.kill();
        manager.toggleRecording();
        QVERIFY(waitUntil([&] { return !manager.isRecording() && !manager.isFinalizing(); }, 60000));
        QCOMPARE(manager.transcript(), QStringLiteral("go forward ten meters"));
    }

private:
    PrivateSoundServer m_server;
};

QTEST_GUILESS_MAIN(TestMicrophoneAudioSource)
#include "tst_MicrophoneAudioSource.moc"
