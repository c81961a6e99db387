#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class ChatViewModel;

// Carries a dictation into one chat window's message field. The voice object is the window's
// VoiceInputManager, or any object with the same four properties (isRecording, isFinalizing,
// transcript, error) and the invokables toggleRecording() and stopRecording().
//
// While a dictation runs, each transcript replaces the field with the text typed before the
// dictation began followed by the transcript. Any other edit of the field stops the recording.
// Once the field is sent, later transcripts of that dictation are dropped. A voice error becomes
// the chat's error text; the chat never clears it. None of this reacts to the values present
// when the coordinator is made, only to later changes. Main thread.
class VoiceChatCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(QString voiceState READ voiceState NOTIFY voiceStateChanged)

public:
    VoiceChatCoordinator(ChatViewModel *viewModel, QObject *voice, QObject *parent = nullptr);

    // "recording" (wins when both flags are set), "finalizing" or "idle".
    QString voiceState() const;
    QString lastVoiceTranscript() const { return m_lastVoiceTranscript; }

    // The voice button.
    Q_INVOKABLE void toggle();
    // The message field's Return: stops a recording, then sends.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void voiceStateChanged();

private Q_SLOTS:
    void onRecordingChanged();
    void onTranscriptChanged();
    void onInputChanged();
    void onErrorChanged();
    void onStreamingChanged();

private:
    bool isRecording() const;
    bool isFinalizing() const;
    QString transcript() const;
    QString error() const;
    void observe(const char *property, const char *slot);

    QPointer<ChatViewModel> m_viewModel;
    QPointer<QObject> m_voice;
    QString m_lastVoiceTranscript;
    QString m_prefix;
    bool m_dropTranscripts = false;
    bool m_wasRecording = false;
    QString m_seenTranscript;
    QString m_seenError;
    QString m_seenInput;
};

} // namespace kestrune
