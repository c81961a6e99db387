/*
 * Runs all dictations on one speech thread. Beginning, audio, ending and cancelling are posted to
 * that thread as work items, and answers are posted back to the main thread, where deliver() emits
 * them. The dictation number travels with each item: the speech thread compares it with m_current
 * and the main thread with m_ownerDictation, so late items of a replaced or cancelled dictation
 * are dropped.
 */
#include "platform/PocketsphinxRecognizer.h"

#include "platform/PocketsphinxDecoder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <atomic>

namespace kestrune {

namespace {

QString unavailableText()
{
    return QStringLiteral("Speech recognizer unavailable.");
}

} // namespace

// The process's one decoder and its speech thread. The decoder and `m_current` belong to the
// speech thread; `m_owner` and `m_ownerDictation` to the main thread.
class SpeechEngine {
public:
    static std::shared_ptr<SpeechEngine> shared()
    {
        static std::shared_ptr<SpeechEngine> engine = [] {
            auto made = std::make_shared<SpeechEngine>();
            // Stops the thread when the application object is destroyed, as the static engine
            // itself lives on until the process's statics are torn down.
            qAddPostRoutine(&SpeechEngine::stopShared);
            return made;
        }();
        s_instance = engine.get();
        return engine;
    }

    SpeechEngine()
    {
        m_thread.setObjectName(QStringLiteral("speech"));
        m_worker.moveToThread(&m_thread);
        m_thread.start();
    }
    ~SpeechEngine() { stop(); }

    // True before the first dictation too, since the model is only loaded then; a failed load
    // turns it false.
    bool isAvailable() const { return !m_failed.load(); }

    // Main thread.
    void begin(PocketsphinxRecognizer *front, quint64 dictation)
    {
        QPointer<PocketsphinxRecognizer> previous = m_owner;
        const quint64 previousDictation = m_ownerDictation;
        m_owner = front;
        m_ownerDictation = dictation;
        // The new claim is already in place here, so a slot that answers by cancelling the old
        // dictation fails owns() and can't stop the new one.
        if (previous && previousDictation != 0 && (previous != front || previousDictation != dictation))
            Q_EMIT previous->preempted(previousDictation);
        onSpeechThread([this, dictation] { beginOnThread(dictation); });
    }
    bool owns(const PocketsphinxRecognizer *front, quint64 dictation) const
    {
        return m_owner == front && m_ownerDictation == dictation && dictation != 0;
    }
    void endAudio(quint64 dictation)
    {
        onSpeechThread([this, dictation] { endOnThread(dictation); });
    }
    void cancel(quint64 dictation)
    {
        // Dropping the claim at once also discards answers already queued for the main thread; the
        // decoder itself is stopped later, in its own thread.
        m_ownerDictation = 0;
        onSpeechThread([this, dictation] {
            if (m_current == dictation) {
                m_decoder.cancel();
                m_current = 0;
            }
        });
    }
    // Any thread.
    void feed(quint64 dictation, QByteArray samples)
    {
        onSpeechThread([this, dictation, samples = std::move(samples)] { feedOnThread(dictation, samples); });
    }

private:
    static void stopShared()
    {
        if (s_instance)
            s_instance->stop();
    }
    void stop()
    {
        m_thread.quit();
        m_thread.wait();
    }

    void onSpeechThread(std::function<void()> work)
    {
        QMetaObject::invokeMethod(&m_worker, std::move(work), Qt::QueuedConnection);
    }
    void answer(quint64 dictation, RecognitionAnswer answer)
    {
        QMetaObject::invokeMethod(
            &m_mainSide,
            [this, dictation, answer = std::move(answer)] {
                // Checked on arrival, not when posted: meanwhile the dictation may have been
                // cancelled or replaced, or its recogniser destroyed, which leaves m_owner null.
                if (m_ownerDictation == dictation && m_owner)
                    m_owner->deliver(dictation, answer);
            },
            Qt::QueuedConnection);
    }
    void fail(quint64 dictation, const QString &text)
    {
        // With no current dictation, audio still queued for the failed one is skipped instead of
        // failing again.
        m_current = 0;
        answer(dictation, {std::nullopt, false, RecognitionAnswer::Error::Other, text});
    }

    void beginOnThread(quint64 dictation)
    {
        // Cleared first, so that when loading or starting fails, no queued audio of the earlier
        // dictation matches.
        m_current = 0;
        if (!m_decoder.isLoaded()) {
            const auto model = PocketsphinxDecoder::modelFor(QLocale::c());
            if (!model || !m_decoder.load(*model)) {
                m_failed = true;
                fail(dictation, unavailableText());
                return;
            }
        }
        if (!m_decoder.begin()) {
            fail(dictation, QStringLiteral("Speech recognition could not start."));
            return;
        }
        m_current = dictation;
        m_samplesSincePartial = 0;
        m_lastPartial.clear();
    }
    void feedOnThread(quint64 dictation, const QByteArray &samples)
    {
        if (m_current != dictation)
            return;
        if (!m_decoder.process(samples)) {
            m_decoder.cancel();
            fail(dictation, QStringLiteral("Speech recognition failed."));
            return;
        }
        // Two bytes make one sample. Blocks of 3200 bytes add 1600 each: 1600, 3200, then 4800
        // reaches the limit of 4000, so the third block asks for a partial text and the count
        // restarts at 0.
        m_samplesSincePartial += samples.size() / 2;
        if (m_samplesSincePartial < PocketsphinxRecognizer::partialIntervalSamples)
            return;
        m_samplesSincePartial = 0;
        const QString partial = m_decoder.hypothesis();
        if (partial.isEmpty() || partial == m_lastPartial)
            return;
        m_lastPartial = partial;
        answer(dictation, {partial, false, RecognitionAnswer::Error::None, {}});
    }
    void endOnThread(quint64 dictation)
    {
        if (m_current != dictation)
            return;
        m_current = 0;
        const QString text = m_decoder.end();
        if (text.isEmpty())
            answer(dictation, {std::nullopt, true, RecognitionAnswer::Error::NoSpeech, {}});
        else
            answer(dictation, {text, true, RecognitionAnswer::Error::None, {}});
    }

    static inline SpeechEngine *s_instance = nullptr;

    QThread m_thread;
    QObject m_worker;
    // Lives in the thread that creates the engine, and answers are delivered there, so the first
    // shared() call must come from the main thread.
    QObject m_mainSide;
    std::atomic<bool> m_failed {false};
    PocketsphinxDecoder m_decoder;
    // 0 means no dictation, here and in m_ownerDictation, so callers must number theirs from 1 up.
    quint64 m_current = 0;
    qint64 m_samplesSincePartial = 0;
    QString m_lastPartial;
    QPointer<PocketsphinxRecognizer> m_owner;
    quint64 m_ownerDictation = 0;
};

std::unique_ptr<PocketsphinxRecognizer> PocketsphinxRecognizer::forLocale(const QLocale &locale)
{
    // Checked before construction, so a locale without a model creates no engine and no speech
    // thread.
    if (!PocketsphinxDecoder::modelFor(locale))
        return nullptr;
    return std::unique_ptr<PocketsphinxRecognizer>(new PocketsphinxRecognizer);
}

PocketsphinxRecognizer::PocketsphinxRecognizer()
    : m_engine(SpeechEngine::shared())
{
}

PocketsphinxRecognizer::~PocketsphinxRecognizer() = default;

bool PocketsphinxRecognizer::isAvailable() const
{
    return m_engine->isAvailable();
}

SpeechRecognizer::AudioSink PocketsphinxRecognizer::begin(quint64 dictation)
{
    m_engine->begin(this, dictation);
    // The sink holds the engine, not the recogniser, so audio may still arrive after the
    // recogniser is gone.
    return [engine = m_engine, dictation](QByteArray samples) { engine->feed(dictation, std::move(samples)); };
}

void PocketsphinxRecognizer::endAudio(quint64 dictation)
{
    if (m_engine->owns(this, dictation))
        m_engine->endAudio(dictation);
}

void PocketsphinxRecognizer::cancel(quint64 dictation)
{
    if (m_engine->owns(this, dictation))
        m_engine->cancel(dictation);
}

void PocketsphinxRecognizer::deliver(quint64 dictation, const RecognitionAnswer &answer)
{
    // Must come before the signal: a slot may begin the next dictation at once, and a later cancel
    // would wipe that new claim. An error ends the dictation even when the answer is not marked
    // final.
    if (answer.isFinal || answer.error != RecognitionAnswer::Error::None)
        m_engine->cancel(dictation); // nothing more comes for it; frees the engine's claim
    Q_EMIT answered(dictation, answer);
}

} // namespace kestrune
