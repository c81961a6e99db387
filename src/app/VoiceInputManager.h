#pragma once

#include "app/AudioSource.h"
#include "platform/SpeechRecognizer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace kestrune {

// Dictation into one chat window's input: captures the default audio input, streams it to the
// recogniser and publishes the running transcript, the recording state and a user-facing error.
// The chat view toggles it with its microphone button, stops it when the user sends or edits,
// and clears `transcript` and `error` after taking them. Main thread.
class VoiceInputManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(QString transcript READ transcript WRITE setTranscript NOTIFY transcriptChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)

public:
    // The recogniser for the current locale and the default audio input.
    explicit VoiceInputManager(QObject *parent = nullptr);
    // `recognizer` is null when the locale has none.
    VoiceInputManager(
        std::unique_ptr<SpeechRecognizer> recognizer, std::unique_ptr<AudioSource> audio, QObject *parent = nullptr);
    ~VoiceInputManager() override;

    bool isRecording() const { return m_isRecording; }
    bool isFinalizing() const { return m_isFinalizing; }
    QString transcript() const { return m_transcript; }
    void setTranscript(const QString &transcript);
    // Empty when there is no error.
    QString error() const { return m_error; }
    void setError(const QString &error);

    // The dictation under way: its audio goes to the recogniser (request) and the recogniser
    // answers it (task).
    bool hasRequest() const { return m_request.has_value(); }
    bool hasTask() const { return m_task.has_value(); }

    // Starts a dictation when idle, stops the capture while recording, and abandons the awaited
    // answer while finalising. Ignored while a start is under way.
    Q_INVOKABLE void toggleRecording();
    // Ends the capture; the final answer follows.
    Q_INVOKABLE void stopRecording();

    static QString microphoneUnavailableText();
    static QString recognizerUnavailableText();
    static QString noSpeechText();

Q_SIGNALS:
    void isRecordingChanged();
    void isFinalizingChanged();
    void transcriptChanged();
    void errorChanged();

private:
    QCoro::Task<void> startRecording();
    void handleRecognition(quint64 dictation, const RecognitionAnswer &answer);
    void cleanup();
    void setRecording(bool recording);
    void setFinalizing(bool finalizing);

    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::unique_ptr<AudioSource> m_audio;
    bool m_isRecording = false;
    bool m_isFinalizing = false;
    bool m_isStarting = false;
    QString m_transcript;
    QString m_error;
    std::optional<quint64> m_request;
    std::optional<quint64> m_task;
};

} // namespace kestrune
