#pragma once

#include "app/AudioSource.h"

#include <QObject>

namespace kestrune::test {

// An audio input that plays what the test gives it: no device, no sound server. Its start can
// fail, or wait until the test releases it.
class ScriptedAudioSource final : public QObject, public AudioSource {
    Q_OBJECT
public:
    int rate = AudioSource::targetSampleRate;
    std::optional<QString> startFailure;
    bool holdStart = false;
    int starts = 0;
    int stops = 0;

    int sampleRate() const override { return rate; }
    QCoro::Task<std::optional<QString>> start(Sink sink) override;
    void stop() override;

    bool isCapturing() const { return bool(m_sink); }
    // Lets a held start finish.
    void release();
    // Hands `samples` (16 kHz mono 16-bit) to the capture in chunks of 1024 frames.
    void play(const QByteArray &samples);

Q_SIGNALS:
    void released();

private:
    Sink m_sink;
};

// 16 kHz mono 16-bit samples of a file; fails the test when it cannot be read.
QByteArray readSamples(const QString &path);

} // namespace kestrune::test
