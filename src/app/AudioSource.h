#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

// The audio input a dictation captures: 16 kHz mono signed 16-bit samples, handed over in
// chunks of `chunkFrames` frames (the last one may be shorter).
class AudioSource {
public:
    using Sink = std::function<void(QByteArray)>;
    static constexpr int chunkFrames = 1024;
    static constexpr int targetSampleRate = 16000;

    virtual ~AudioSource() = default;
    // The sample rate the input captures at; 0 when there is no input device.
    virtual int sampleRate() const = 0;
    // Starts capturing into `sink`; the failure's description when it cannot.
    virtual QCoro::Task<std::optional<QString>> start(Sink sink) = 0;
    // Stops capturing; the audio captured so far reaches the sink first. Stopping twice is fine.
    virtual void stop() = 0;
};

} // namespace kestrune
