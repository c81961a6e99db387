/*
 * Records from the default input and hands the sink 16-bit mono audio in pieces of fixed size.
 * start() opens the device and connects its readyRead signal; from there captured bytes pass
 * through the converter into m_converted, and emitChunks() cuts them up for the sink. stop()
 * pushes out what is left before it lets go of the device, so the sink has to stay usable until
 * stop() returns.
 */
#include "app/MicrophoneAudioSource.h"

#include "platform/SoundServer.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace kestrune {

namespace {

// The default also covers NoError, which start() can pass when no device was returned yet no error
// was set.
QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("The audio input could not be opened.");
    case QAudio::IOError:
        return QStringLiteral("The audio input could not be read.");
    case QAudio::FatalError:
        return QStringLiteral("The audio input is not usable.");
    default:
        return QStringLiteral("The audio input failed.");
    }
}

} // namespace

MicrophoneAudioSource::MicrophoneAudioSource(QObject *parent)
    : QObject(parent)
{
}

MicrophoneAudioSource::~MicrophoneAudioSource()
{
    stop();
}

QAudioFormat MicrophoneAudioSource::captureFormat(const QAudioDevice &device)
{
    QAudioFormat wanted;
    wanted.setSampleRate(AudioSource::targetSampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    // The fallback may have another rate, channel count or sample type, which is why start()
    // builds the converter from the format chosen here.
    return device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
}

int MicrophoneAudioSource::sampleRate() const
{
    // Zero means there is no usable input. Otherwise the result is the capture rate, not the
    // converted one: a device that falls back to 48000 Hz reports 48000.
    if (!SoundServer::unreachable().isEmpty())
        return 0;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return 0;
    return std::max(0, captureFormat(device).sampleRate());
}

QCoro::Task<std::optional<QString>> MicrophoneAudioSource::start(Sink sink)
{
    // A capture already running is flushed to its old sink before the new one replaces it. An
    // empty result means success, and a text tells why the start failed.
    stop();
    if (const QString why = SoundServer::unreachable(); !why.isEmpty())
        co_return QStringLiteral("No audio input: the sound server cannot be reached (%1).").arg(why);
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        co_return QStringLiteral("No audio input device.");
    const QAudioFormat format = captureFormat(device);
    // A fresh converter per capture, so nothing from an earlier device or format carries over.
    m_converter.emplace(format);
    m_sink = std::move(sink);
    m_source = std::make_unique<QAudioSource>(device, format);
    m_io = m_source->start();
    // The returned device belongs to the audio source, so m_io is cleared whenever the source is
    // reset; otherwise it would dangle.
    if (!m_io || m_source->error() != QAudio::NoError) {
        const QString reason = describe(m_source->error());
        m_source.reset();
        m_io = nullptr;
        m_sink = nullptr;
        co_return reason;
    }
    connect(m_io, &QIODevice::readyRead, this, &MicrophoneAudioSource::readAvailable);
    co_return std::nullopt;
}

void MicrophoneAudioSource::stop()
{
    if (!m_source)
        return;
    // Order matters: read and flush while the device and sink still exist, and clear the sink
    // last. The flush is a separate call because readAvailable() returns early when nothing new
    // was captured.
    readAvailable();
    emitChunks(true);
    if (m_io)
        disconnect(m_io, nullptr, this, nullptr);
    m_source->stop();
    m_source.reset();
    m_io = nullptr;
    m_sink = nullptr;
}

void MicrophoneAudioSource::readAvailable()
{
    if (!m_io || !m_converter)
        return;
    const QByteArray captured = m_io->readAll();
    if (captured.isEmpty())
        return;
    m_converted += m_converter->convert(captured);
    emitChunks(false);
}

void MicrophoneAudioSource::emitChunks(bool flush)
{
    // Two bytes per frame, for one 16-bit channel.
    constexpr qsizetype chunkBytes = AudioSource::chunkFrames * 2;
    // With two and a half chunks buffered, two go out and the half waits for more data; with flush
    // set, the half follows as a shorter last piece, without padding.
    while (m_sink && (m_converted.size() >= chunkBytes || (flush && !m_converted.isEmpty()))) {
        const qsizetype size = std::min(chunkBytes, m_converted.size());
        m_sink(m_converted.left(size));
        m_converted.remove(0, size);
    }
}

} // namespace kestrune
