#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <vector>

namespace kestrune {

// Turns captured audio of any rate, channel count and sample format into 16 kHz mono signed
// 16-bit samples, the only form the recogniser takes. Chunks may split frames anywhere; the
// state between calls keeps the stream continuous.
class AudioConverter {
public:
    explicit AudioConverter(const QAudioFormat &input);

    QByteArray convert(const QByteArray &bytes);
    // Whether the input is already in the target form.
    bool isPassThrough() const;

private:
    float sampleAt(const char *frame, int channel) const;

    QAudioFormat m_input;
    int m_frameBytes = 0;
    double m_step = 1.0; // input frames per output sample
    double m_position = 0.0;
    QByteArray m_partialFrame;
    std::vector<float> m_pending;
};

} // namespace kestrune
