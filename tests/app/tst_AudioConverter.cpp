/*
 * Feeds signals of one constant level to AudioConverter and checks that 16 kHz mono 16-bit samples
 * come out for several input formats. A constant level survives mixing and resampling, so each
 * output sample can be held against one expected number. The input arrives in pieces cut at odd
 * byte offsets, so the converter has to carry partial data from one call to the next.
 */
#include "app/AudioConverter.h"

#include <QTest>
#include <cmath>
#include <cstring>

using namespace kestrune;

namespace {

QAudioFormat format(int rate, int channels, QAudioFormat::SampleFormat sampleFormat)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sampleFormat);
    return f;
}

// `frames` frames holding `value` (-1..1) in every channel, in the format's encoding.
QByteArray constantSignal(const QAudioFormat &f, int frames, float value)
{
    QByteArray bytes;
    for (int i = 0; i < frames * f.channelCount(); ++i) {
        switch (f.sampleFormat()) {
        case QAudioFormat::UInt8:
            // Unsigned 8-bit audio is silent at 128, so 0.5 gives 191.5, cut to 191.
            bytes.append(char(quint8(128 + value * 127)));
            break;
        case QAudioFormat::Int16: {
            const qint16 v = qint16(value * 32767);
            bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
            break;
        }
        case QAudioFormat::Int32: {
            // Float would round 2147483647 up to 2147483648, and a value of 1 would then overflow
            // qint32; double holds it exactly.
            const qint32 v = qint32(double(value) * 2147483647.0);
            bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
            break;
        }
        default:
            bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
    }
    return bytes;
}

QList<qint16> samplesOf(const QByteArray &bytes)
{
    QList<qint16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    return samples;
}

} // namespace

Q_DECLARE_METATYPE(QAudioFormat::SampleFormat)

class TestAudioConverter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void convertsToSixteenKilohertzMono_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");

        QTest::newRow("48 kHz stereo float") << 48000 << 2 << QAudioFormat::Float;
        QTest::newRow("44.1 kHz mono 16-bit") << 44100 << 1 << QAudioFormat::Int16;
        QTest::newRow("8 kHz mono 8-bit") << 8000 << 1 << QAudioFormat::UInt8;
        QTest::newRow("32 kHz stereo 32-bit") << 32000 << 2 << QAudioFormat::Int32;
    }

    void convertsToSixteenKilohertzMono()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QAudioFormat::SampleFormat, sampleFormat);

        const QAudioFormat input = format(rate, channels, sampleFormat);
        AudioConverter converter(input);
        QVERIFY(!converter.isPassThrough());
        // One second in awkward pieces that split frames and samples.
        const QByteArray second = constantSignal(input, rate, 0.5f);
        QByteArray out;
        // A stereo float frame has 8 bytes and 1001 is 125 * 8 + 1, so each cut falls one byte
        // further into a frame; mid() shortens the last piece.
        for (qsizetype at = 0; at < second.size(); at += 1001)
            out += converter.convert(second.mid(at, 1001));

        const QList<qint16> samples = samplesOf(out);
        QVERIFY2(std::abs(samples.size() - 16000) <= 2, qPrintable(QString::number(samples.size())));
        // 0.5 * 32767 cut to a whole number is 16383; the margin of 300, about 1% of full scale,
        // leaves room for the coarse 8-bit steps.
        for (qint16 sample : samples)
            QVERIFY2(std::abs(sample - 16383) < 300, qPrintable(QString::number(sample)));
    }

    void passesTheTargetFormatThroughUnchanged()
    {
        AudioConverter converter(format(16000, 1, QAudioFormat::Int16));
        QVERIFY(converter.isPassThrough());
        const QByteArray samples = constantSignal(format(16000, 1, QAudioFormat::Int16), 100, -0.25f);
        // A chunk cut inside a sample keeps its odd byte for the next one.
        QByteArray out = converter.convert(samples.left(51));
        // 51 bytes are 25 whole samples and one byte over, so 50 come out now and the other 150
        // with the second piece.
        QCOMPARE(out.size(), 50);
        out += converter.convert(samples.mid(51));
        QCOMPARE(out, samples);
    }
};

QTEST_GUILESS_MAIN(TestAudioConverter)
#include "tst_AudioConverter.moc"
