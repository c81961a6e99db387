/*
 * Resamples a stream of interleaved audio chunks to the target rate as mono 16-bit samples. Each
 * chunk is joined to the bytes of an unfinished frame, averaged across channels into pending
 * floats, then read at a fractional position that advances by the rate ratio. Leftover bytes,
 * frames and position carry over to the next call, so one converter belongs to one stream and its
 * chunks must come in order.
 */
#include "app/AudioConverter.h"

#include "app/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrune {

AudioConverter::AudioConverter(const QAudioFormat &input)
    : m_input(input)
    , m_frameBytes(input.bytesPerFrame())
    , m_step(input.sampleRate() > 0 ? double(input.sampleRate()) / AudioSource::targetSampleRate : 1.0)
{
}

bool AudioConverter::isPassThrough() const
{
    return m_input.sampleRate() == AudioSource::targetSampleRate && m_input.channelCount() == 1
        && m_input.sampleFormat() == QAudioFormat::Int16;
}

float AudioConverter::sampleAt(const char *frame, int channel) const
{
    // Channels lie side by side within a frame; memcpy below reads them whatever their alignment.
    const char *at = frame + channel * m_input.bytesPerSample();
    switch (m_input.sampleFormat()) {
    case QAudioFormat::UInt8:
        // Unsigned samples are centred on 128: 0 gives -1.0 and 128 gives silence.
        return (float(quint8(*at)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: {
        qint16 v;
        std::memcpy(&v, at, sizeof v);
        return v / 32768.0f;
    }
    case QAudioFormat::Int32: {
        qint32 v;
        std::memcpy(&v, at, sizeof v);
        return float(v / 2147483648.0);
    }
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    default:
        return 0.0f;
    }
}

QByteArray AudioConverter::convert(const QByteArray &bytes)
{
    if (isPassThrough()) {
        QByteArray whole = m_partialFrame + bytes;
        m_partialFrame.clear();
        // An odd byte is half a sample; it waits for its other half in the next chunk.
        if (whole.size() % 2) {
            m_partialFrame = whole.right(1);
            whole.chop(1);
        }
        return whole;
    }
    // A format without a frame size yields nothing, and the division below never sees zero.
    if (m_frameBytes <= 0)
        return {};

    QByteArray input = m_partialFrame + bytes;
    const qsizetype frames = input.size() / m_frameBytes;
    // With 4-byte frames, 10 bytes give 2 frames and keep 2 bytes.
    m_partialFrame = input.mid(frames * m_frameBytes);
    const int channels = m_input.channelCount();
    for (qsizetype i = 0; i < frames; ++i) {
        const char *frame = input.constData() + i * m_frameBytes;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += sampleAt(frame, c);
        m_pending.push_back(sum / channels);
    }

    std::vector<qint16> out;
    const auto pendingCount = double(m_pending.size());
    if (m_step >= 1.0) {
        // Averaging the input frames each output sample covers keeps most of what lies above
        // the new Nyquist frequency out.
        while (m_position + m_step <= pendingCount) {
            const auto first = qsizetype(m_position);
            // From 44100 Hz the step is 2.75625: the first output averages frames 0 to 2, the
            // second 2 to 5. The loop condition keeps `last` within the pending frames.
            const auto last = std::max(first + 1, qsizetype(std::ceil(m_position + m_step)));
            float sum = 0.0f;
            for (qsizetype j = first; j < last; ++j)
                sum += m_pending[size_t(j)];
            // Clamped before scaling, as float input may exceed 1.0 and overflow 16 bits.
            out.push_back(qint16(std::clamp(sum / float(last - first), -1.0f, 1.0f) * 32767.0f));
            m_position += m_step;
        }
    } else {
        // Interpolation needs the following frame too, so the newest one waits for the next chunk.
        while (m_position + 1.0 < pendingCount) {
            const auto index = size_t(m_position);
            const float fraction = float(m_position - double(index));
            const float value = m_pending[index] * (1.0f - fraction) + m_pending[index + 1] * fraction;
            out.push_back(qint16(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
            m_position += m_step;
        }
    }
    const auto consumed = std::min(size_t(m_position), m_pending.size());
    m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(consumed));
    // Only whole frames are dropped; position 2.75625 becomes 0.75625, which keeps the phase
    // across chunks.
    m_position -= double(consumed);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() * sizeof(qint16)));
}

} // namespace kestrune
