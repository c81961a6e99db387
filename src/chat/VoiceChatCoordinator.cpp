#include "chat/VoiceChatCoordinator.h"

#include "chat/ChatViewModel.h"
#include "core/DiagnosticLogger.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace kestrune {

namespace {

// The text typed before the dictation, then the transcript, a blank between them.
QString composed(const QString &prefix, const QString &transcript)
{
    if (prefix.isEmpty() || transcript.isEmpty() || prefix.back().isSpace())
        return prefix + transcript;
    return prefix + u' ' + transcript;
}

} // namespace

VoiceChatCoordinator::VoiceChatCoordinator(ChatViewModel *viewModel, QObject *voice, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_voice(voice)
{
    if (!m_viewModel || !m_voice)
        return;
    // What is there now is no change: the observers start from these values.
    m_wasRecording = isRecording();
    m_seenTranscript = transcript();
    m_seenError = error();
    m_seenInput = m_viewModel->composer()->inputText();
    observe("isRecording", "onRecordingChanged()");
    observe("isFinalizing", "onRecordingChanged()");
    observe("transcript", "onTranscriptChanged()");
    observe("error", "onErrorChanged()");
    connect(m_viewModel->composer(), &ChatComposer::inputTextChanged, this, &VoiceChatCoordinator::onInputChanged);
    connect(
        m_viewModel->runs(), &ChatRunController::isStreamingChanged, this, &VoiceChatCoordinator::onStreamingChanged);
}

void VoiceChatCoordinator::observe(const char *property, const char *slot)
{
    const QMetaObject *meta = m_voice->metaObject();
    const int index = meta->indexOfProperty(property);
    const QMetaMethod signal = index < 0 ? QMetaMethod() : meta->property(index).notifySignal();
    const QMetaMethod handler = metaObject()->method(metaObject()->indexOfSlot(slot));
    if (!signal.isValid() || !handler.isValid()) {
        DiagnosticLogger::error(QStringLiteral("Chat"),
            QStringLiteral("Voice input has no observable %1").arg(QString::fromLatin1(property)));
        return;
    }
    connect(m_voice, signal, this, handler);
}

bool VoiceChatCoordinator::isRecording() const
{
    return m_voice && m_voice->property("isRecording").toBool();
}

bool VoiceChatCoordinator::isFinalizing() const
{
    return m_voice && m_voice->property("isFinalizing").toBool();
}

QString VoiceChatCoordinator::transcript() const
{
    return m_voice ? m_voice->property("transcript").toString() : QString();
}

QString VoiceChatCoordinator::error() const
{
    return m_voice ? m_voice->property("error").toString() : QString();
}

QString VoiceChatCoordinator::voiceState() const
{
    if (isRecording())
        return QStringLiteral("recording");
    if (isFinalizing())
        return QStringLiteral("finalizing");
    return QStringLiteral("idle");
}

void VoiceChatCoordinator::toggle()
{
    if (m_voice)
        QMetaObject::invokeMethod(m_voice, "toggleRecording");
}

void VoiceChatCoordinator::submit()
{
    if (!m_viewModel)
        return;
    if (isRecording())
        QMetaObject::invokeMethod(m_voice, "stopRecording");
    m_viewModel->send();
}

void VoiceChatCoordinator::onRecordingChanged()
{
    const bool recording = isRecording();
    if (recording && !m_wasRecording && m_viewModel) {
        // A new dictation: it writes after what is in the field now, and its transcripts count
        // again even if the previous one was sent.
        m_prefix = m_viewModel->composer()->inputText();
        m_dropTranscripts = false;
    }
    m_wasRecording = recording;
    Q_EMIT voiceStateChanged();
}

void VoiceChatCoordinator::onTranscriptChanged()
{
    const QString now = transcript();
    if (now == m_seenTranscript)
        return;
    m_seenTranscript = now;
    if (!m_viewModel || m_dropTranscripts || voiceState() == QStringLiteral("idle"))
        return;
    const QString text = composed(m_prefix, now);
    // Recorded before the write, so the change it causes is known as the transcript's own.
    m_lastVoiceTranscript = text;
    m_viewModel->composer()->setInputText(text);
}

void VoiceChatCoordinator::onInputChanged()
{
    const QString now = m_viewModel->composer()->inputText();
    if (now == m_seenInput)
        return;
    m_seenInput = now;
    if (isRecording() && now != m_lastVoiceTranscript)
        QMetaObject::invokeMethod(m_voice, "stopRecording");
}

void VoiceChatCoordinator::onErrorChanged()
{
    const QString now = error();
    if (now == m_seenError)
        return;
    m_seenError = now;
    if (!now.isEmpty() && m_viewModel)
        m_viewModel->showError(now);
}

void VoiceChatCoordinator::onStreamingChanged()
{
    // The field was sent while dictating: what the recogniser still delivers belongs to a
    // message already gone, and would otherwise refill the emptied field.
    if (m_viewModel && m_viewModel->runs()->isStreaming() && voiceState() != QStringLiteral("idle"))
        m_dropTranscripts = true;
}

} // namespace kestrune
