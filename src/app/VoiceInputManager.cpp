/*
 * Runs one voice dictation at a time, from opening the microphone to the recogniser's last answer.
 * Starting passes the recogniser's sink to the audio source, so samples flow between those two
 * directly, while answers return by signal and update the transcript. Stopping ends the audio but
 * keeps the dictation open until a final answer or an error arrives. The dictation's number ties
 * these steps together: m_request holds it from the start attempt, m_task only once capture runs,
 * and both are cleared together.
 */
#include "app/VoiceInputManager.h"

#include "app/MicrophoneAudioSource.h"
#include "core/DiagnosticLogger.h"
#include "platform/PocketsphinxRecognizer.h"

#include <QLocale>
#include <QPointer>

namespace kestrune {

namespace {

const QString logCategory = QStringLiteral("VoiceInput");

} // namespace

VoiceInputManager::VoiceInputManager(QObject *parent)
    : VoiceInputManager(PocketsphinxRecognizer::forLocale(QLocale()), std::make_unique<MicrophoneAudioSource>(), parent)
{
}

VoiceInputManager::VoiceInputManager(
    std::unique_ptr<SpeechRecognizer> recognizer, std::unique_ptr<AudioSource> audio, QObject *parent)
    : QObject(parent)
    , m_recognizer(std::move(recognizer))
    , m_audio(std::move(audio))
{
    // Without a recogniser the object stays usable, and startRecording reports the problem
    // instead.
    if (!m_recognizer)
        return;
    connect(m_recognizer.get(), &SpeechRecognizer::answered, this, &VoiceInputManager::handleRecognition);
    connect(m_recognizer.get(), &SpeechRecognizer::preempted, this, [this](quint64 dictation) {
        if (m_request == dictation || m_task == dictation)
            cleanup();
    });
}

VoiceInputManager::~VoiceInputManager()
{
    if (m_isRecording)
        m_audio->stop();
    // m_task is set only while m_request is, so the dereference holds even though value_or
    // evaluates it in either case.
    if (m_recognizer && (m_task || m_request))
        m_recognizer->cancel(m_task.value_or(*m_request));
}

QString VoiceInputManager::microphoneUnavailableText()
{
    return QStringLiteral(
        "Microphone unavailable. Check that your mic is connected and not muted in your sound settings.");
}

QString VoiceInputManager::recognizerUnavailableText()
{
    return QStringLiteral("Speech recognizer unavailable.");
}

QString VoiceInputManager::noSpeechText()
{
    return QStringLiteral(
        "No speech detected. Make sure your microphone is working and speak clearly, then try again.");
}

void VoiceInputManager::setTranscript(const QString &transcript)
{
    if (transcript == m_transcript)
        return;
    m_transcript = transcript;
    Q_EMIT transcriptChanged();
}

void VoiceInputManager::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void VoiceInputManager::setRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

void VoiceInputManager::setFinalizing(bool finalizing)
{
    if (finalizing == m_isFinalizing)
        return;
    m_isFinalizing = finalizing;
    Q_EMIT isFinalizingChanged();
}

// While a stopped dictation still waits for its final answer, a toggle abandons it rather than
// starting another; the transcript so far stays.
void VoiceInputManager::toggleRecording()
{
    // A second start would open a second capture of the same input.
    if (m_isStarting)
        return;
    if (m_isRecording)
        stopRecording();
    else if (!m_isFinalizing)
        startRecording();
    else
        cleanup();
}

QCoro::Task<void> VoiceInputManager::startRecording()
{
    setTranscript(QString());
    setError(QString());
    // Linux asks nobody for leave to recognise speech: it is done here, offline.
    if (!m_recognizer || !m_recognizer->isAvailable()) {
        setError(recognizerUnavailableText());
        co_return;
    }
    const quint64 dictation = SpeechRecognizer::nextDictation();
    m_request = dictation;
    // Checked before begin, so a failure here leaves only the number to clear and no recogniser
    // session to cancel.
    if (m_audio->sampleRate() <= 0) {
        DiagnosticLogger::error(logCategory,
            QStringLiteral("Invalid audio format: sampleRate is 0 — no microphone available or "
                           "hardware not ready"));
        setError(microphoneUnavailableText());
        m_request.reset();
        co_return;
    }

    QPointer<VoiceInputManager> self(this);
    SpeechRecognizer::AudioSink sink = m_recognizer->begin(dictation);
    m_isStarting = true;
    AudioSource *audio = m_audio.get();
    std::optional<QString> failure = co_await audio->start(std::move(sink));
    // The object may have been destroyed during the wait, so no member is touched before this
    // test.
    if (!self)
        co_return;
    m_isStarting = false;
    if (m_request != dictation) {
        // Another window's dictation took the recogniser over while the capture opened.
        if (!failure)
            m_audio->stop();
        co_return;
    }
    if (failure) {
        DiagnosticLogger::error(logCategory, QStringLiteral("Microphone start failed: ") + *failure);
        setError(microphoneUnavailableText());
        // begin has already opened this dictation, so it must be cancelled as well as forgotten.
        m_recognizer->cancel(dictation);
        m_request.reset();
        co_return;
    }
    m_task = dictation;
    setRecording(true);
}

void VoiceInputManager::stopRecording()
{
    if (!m_isRecording)
        return;
    m_audio->stop();
    // The number stays set after this, so that the final answer is still accepted.
    if (m_request)
        m_recognizer->endAudio(*m_request);
    setRecording(false);
    setFinalizing(true);
}

void VoiceInputManager::handleRecognition(quint64 dictation, const RecognitionAnswer &answer)
{
    // With m_request at 8 and no task yet, an answer for 7 is dropped.
    if (dictation != m_task.value_or(m_request.value_or(0)))
        return; // an answer for an earlier dictation
    if (answer.text)
        setTranscript(*answer.text);
    const bool failed = answer.error != RecognitionAnswer::Error::None;
    // Silence is an error only if nothing was heard: text from earlier answers stands without a
    // message.
    if (answer.error == RecognitionAnswer::Error::NoSpeech) {
        if (m_transcript.trimmed().isEmpty())
            setError(noSpeechText());
    } else if (failed && !m_isFinalizing) {
        // Other failures are shown only before the user has stopped; while finalizing, the
        // dictation just ends with the text it has.
        setError(answer.errorText);
    }
    // A partial answer ends here, having only updated the transcript.
    if (!failed && !answer.isFinal)
        return;
    // The recogniser is done with this dictation: a capture still running would feed nobody.
    if (m_isRecording)
        m_audio->stop();
    m_task.reset();
    m_request.reset();
    setRecording(false);
    setFinalizing(false);
}

// Abandons the dictation without touching transcript or error. If the capture is still opening,
// m_isRecording is false and nothing is stopped here; startRecording sees the cleared number when
// it resumes and stops the capture itself.
void VoiceInputManager::cleanup()
{
    if (m_isRecording)
        m_audio->stop();
    // A number is assigned only after the recogniser was found present, so the pointer is not null
    // here.
    if (const auto dictation = m_task ? m_task : m_request)
        m_recognizer->cancel(*dictation);
    m_task.reset();
    m_request.reset();
    setFinalizing(false);
    setRecording(false);
}

} // namespace kestrune
