#pragma once

#include "core/ModelProvider.h"
#include "providers/StreamBodyReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <benchmark/benchmark.h>

// What the provider stream benchmarks share: the words of their generated replies, the two
// measurements (a decoder alone, a whole client over loopback) and the program's main.
namespace kestrune::StreamBench {

// Pieces of reply text of a word or so, some with JSON escapes and non-ASCII text.
inline const QList<QByteArray> &words()
{
    static const QList<QByteArray> list = {"The", " file", " contains", " a", " list", " of", " ten", " items", ",",
        " \\\"quoted\\\"", "\\n\\n", " Grüße", " and", " then", " we", " check", " each", " one", " — ok", " done", ".",
        " résumé", " 🙂", " again"};
    return list;
}

// A Reader as the request frame runs it: `body` fed in pieces of state.range(0) bytes, the items
// left waiting in the stream, as for a consumer that reads later.
template <typename Reader> void runDecoder(benchmark::State &state, const QByteArray &body)
{
    const qsizetype pieceSize = state.range(0);
    qsizetype items = 0;
    for (auto _ : state) {
        Reader reader;
        ModelResponseStream out;
        StreamBodyReader bodyReader(reader, out);
        for (qsizetype at = 0; at < body.size() && bodyReader.wantsMore(); at += pieceSize)
            bodyReader.feed(QByteArrayView(body).sliced(at, std::min(pieceSize, body.size() - at)));
        bodyReader.finish();
        items += out.pending();
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
    state.counters["items"] = benchmark::Counter(double(items) / double(state.iterations()));
}

// The whole client, made by makeProvider(base URL) for a loopback server that sends `reply` in
// 64 KiB pieces: request, lines, payloads, every item consumed.
template <typename MakeProvider>
void runClientOverLoopback(
    benchmark::State &state, const QByteArray &reply, const QString &model, MakeProvider makeProvider)
{
    using test::LoopbackHttpServer;
    test::TestEnvironment env;
    LoopbackHttpServer server;
    server.respondAlways(LoopbackHttpServer::Response::inPieces(
        200, "text/event-stream", LoopbackHttpServer::cutEvery(reply, 65536), 0));
    auto provider = makeProvider(QUrl(server.baseUrl()));
    const QList<Message> messages = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Go"))};
    for (auto _ : state) {
        const test::CollectedStream result
            = test::collectAll(provider.stream(messages, std::nullopt, {}, model, 8192), 120000);
        if (result.error || !result.done()) {
            state.SkipWithError(qPrintable(result.errorText()));
            break;
        }
        benchmark::DoNotOptimize(result.items.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.size());
}

// The benchmarks run with an application object, which the loopback server and client need.
inline int runAll(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kestrune::StreamBench
