#pragma once

#include "app/AudioConverter.h"
#include "app/AudioSource.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <memory>
#include <optional>

class QAudioSource;
class QIODevice;

namespace kestrune {

// The default audio input through Qt Multimedia (PulseAudio here). It captures 16 kHz mono
// 16-bit when the device offers it, and otherwise the device's own format, converted.
class MicrophoneAudioSource final : public QObject, public AudioSource {
    Q_OBJECT
public:
    explicit MicrophoneAudioSource(QObject *parent = nullptr);
    ~MicrophoneAudioSource() override;

    int sampleRate() const override;
    QCoro::Task<std::optional<QString>> start(Sink sink) override;
    void stop() override;

private:
    static QAudioFormat captureFormat(const QAudioDevice &device);
    void readAvailable();
    void emitChunks(bool flush);

    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_io = nullptr;
    std::optional<AudioConverter> m_converter;
    QByteArray m_converted;
    Sink m_sink;
};

} // namespace kestrune
