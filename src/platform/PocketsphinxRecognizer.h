#pragma once

#include "platform/SpeechRecognizer.h"

#include <QLocale>
#include <memory>

namespace kestrune {

class SpeechEngine;

// The offline recogniser. All windows share one decoder on one speech thread, loaded at the
// first dictation (never at launch); audio that arrives while it loads waits in the thread's
// queue. A dictation begun through one recogniser cancels the one running through another.
class PocketsphinxRecognizer final : public SpeechRecognizer {
    Q_OBJECT
public:
    // Nothing when the locale has no model here.
    static std::unique_ptr<PocketsphinxRecognizer> forLocale(const QLocale &locale);

    ~PocketsphinxRecognizer() override;

    bool isAvailable() const override;
    AudioSink begin(quint64 dictation) override;
    void endAudio(quint64 dictation) override;
    void cancel(quint64 dictation) override;

    // Transcriptions so far are reported at most once per this much audio.
    static constexpr int partialIntervalSamples = 4000;

private:
    friend class SpeechEngine;
    PocketsphinxRecognizer();
    void deliver(quint64 dictation, const RecognitionAnswer &answer);

    std::shared_ptr<SpeechEngine> m_engine;
};

} // namespace kestrune
