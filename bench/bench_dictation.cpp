// Dictation's decoding as the speech thread does it: the two test recordings fed in 1024-frame
// chunks with a look at the transcription so far every quarter second of audio (target: each
// decoded in under half its duration, median of 5), and the model load that the first dictation
// waits for. The load average is printed in the context: the figures mean little on a busy box.
#include "platform/PocketsphinxDecoder.h"
#include "platform/PocketsphinxRecognizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

const QString testData = QStringLiteral("/usr/share/pocketsphinx/test/data/");

// A file that cannot be opened gives the same empty array as an empty one; decodeRecording takes
// either to mean that the recordings are not installed.
QByteArray samplesOf(const QString &name)
{
    QFile file(testData + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One decoder serves both recordings. It is loaded on the first call, which decodeRecording makes
// before its timed loop, so the model load does not count as decoding.
PocketsphinxDecoder &loadedDecoder()
{
    static PocketsphinxDecoder decoder;
    if (!decoder.isLoaded())
        decoder.load(*PocketsphinxDecoder::modelFor(QLocale::c()));
    return decoder;
}

void modelLoad(benchmark::State &state)
{
    for (auto _ : state) {
        // A new decoder each time, so that no load finds a model already in place.
        PocketsphinxDecoder decoder;
        if (!decoder.load(*PocketsphinxDecoder::modelFor(QLocale::c())))
            state.SkipWithError("the model did not load");
    }
}

void decodeRecording(benchmark::State &state, const QString &name, const QString &expected)
{
    const QByteArray samples = samplesOf(name);
    if (samples.isEmpty()) {
        state.SkipWithError("pocketsphinx-testdata is not installed");
        return;
    }
    PocketsphinxDecoder &decoder = loadedDecoder();
    // Samples are two bytes each, 16,000 to the second: 64,000 bytes are 32,000 samples, or 2
    // seconds.
    const double duration = double(samples.size() / 2) / 16000.0;
    // 1024 frames of two bytes.
    constexpr qsizetype chunkBytes = 2048;
    double shareOfDuration = 0;
    for (auto _ : state) {
        // A timer of its own, since the share of the audio's duration is worked out here as well
        // as the benchmark's own time.
        QElapsedTimer timer;
        timer.start();
        decoder.begin();
        qsizetype sinceLook = 0;
        for (qsizetype at = 0; at < samples.size(); at += chunkBytes) {
            decoder.process(samples.mid(at, chunkBytes));
            // Counted in samples, not bytes. A quarter second is 4,000 samples, so the look comes
            // after the fourth chunk, at 4,096, and the count starts again from zero.
            sinceLook += chunkBytes / 2;
            if (sinceLook >= PocketsphinxRecognizer::partialIntervalSamples) {
                sinceLook = 0;
                // Keeps the compiler from treating the unused transcription as dead work.
                benchmark::DoNotOptimize(decoder.hypothesis());
            }
        }
        const QString text = decoder.end();
        // Includes end(), which yields the final text. Half a second spent on 2 seconds of audio
        // gives 0.25; the target is below 0.5.
        shareOfDuration = double(timer.nsecsElapsed()) / 1e9 / duration;
        // The match is exact: a fast decoding that heard other words is reported as an error.
        if (text != expected)
            state.SkipWithError(qPrintable(QStringLiteral("heard \"%1\"").arg(text)));
    }
    state.counters["audio_s"] = duration;
    state.counters["share_of_duration"] = shareOfDuration;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("unknown");
}

} // namespace

// Single iterations, repeated, give a time for each load and a median over them.
BENCHMARK(modelLoad)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeRecording, goforward, QStringLiteral("goforward.raw"), QStringLiteral("go forward ten meters"))
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    decodeRecording, something, QStringLiteral("something.raw"), QStringLiteral("go somewhere and do something"))
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application object and any decoder exist, so that paths looked up later fall
    // in the temporary folder.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    // Read before the first benchmark starts, so it shows the machine's load without the
    // decoding's own.
    benchmark::AddCustomContext("load_average", loadAverage().toStdString());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
