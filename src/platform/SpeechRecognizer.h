#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

// One answer of a recogniser for a dictation: a transcription so far, a final one, or an error.
struct RecognitionAnswer {
    enum class Error { None, NoSpeech, Other };

    std::optional<QString> text;
    bool isFinal = false;
    Error error = Error::None;
    QString errorText; // worded for the user; only with Error::Other
};

// Turns the audio of one dictation at a time into text. Audio is 16 kHz mono signed 16-bit
// samples. Everything but the audio sink is called on the main thread, and the signals arrive
// there; answers of a dictation that is no longer current are dropped before they are emitted.
class SpeechRecognizer : public QObject {
    Q_OBJECT
public:
    using AudioSink = std::function<void(QByteArray)>;
    using QObject::QObject;

    // False once the recogniser knows it cannot work (its model would not load).
    virtual bool isAvailable() const = 0;
    // Starts recognising dictation `dictation` (a number unique in the process) and returns where
    // its audio goes; the sink may be called from any thread.
    virtual AudioSink begin(quint64 dictation) = 0;
    // No more audio comes: the final answer follows.
    virtual void endAudio(quint64 dictation) = 0;
    // Abandons the dictation: nothing more is answered for it.
    virtual void cancel(quint64 dictation) = 0;

    // A process-wide number for the next dictation.
    static quint64 nextDictation();

Q_SIGNALS:
    void answered(quint64 dictation, const kestrune::RecognitionAnswer &answer);
    // A dictation started elsewhere took the shared recogniser over; this one is abandoned.
    void preempted(quint64 dictation);
};

} // namespace kestrune
