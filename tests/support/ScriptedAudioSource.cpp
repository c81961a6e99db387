/*
 * Plays samples from the test into the sink that start() stored, counting starts and stops. A sink
 * is held only between a successful start() and stop(), and play() delivers nothing outside that
 * span.
 */
#include "support/ScriptedAudioSource.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QPointer>
#include <stdexcept>

namespace kestrune::test {

QCoro::Task<std::optional<QString>> ScriptedAudioSource::start(Sink sink)
{
    ++starts;
    QPointer<ScriptedAudioSource> self(this);
    if (holdStart)
        co_await qCoro(this, &ScriptedAudioSource::released);
    // The object may be destroyed during the wait, so this comes before any further member access.
    if (!self)
        co_return std::nullopt;
    if (startFailure)
        co_return startFailure;
    m_sink = std::move(sink);
    co_return std::nullopt;
}

void ScriptedAudioSource::stop()
{
    if (m_sink)
        ++stops;
    m_sink = nullptr;
}

void ScriptedAudioSource::release()
{
    holdStart = false;
    Q_EMIT released();
}

void ScriptedAudioSource::play(const QByteArray &samples)
{
    // Two bytes per sample: 5000 bytes go out as 2048, 2048 and 904.
    constexpr qsizetype chunkBytes = AudioSource::chunkFrames * 2;
    for (qsizetype at = 0; at < samples.size() && m_sink; at += chunkBytes)
        m_sink(samples.mid(at, chunkBytes));
}

QByteArray readSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

} // namespace kestrune::test
