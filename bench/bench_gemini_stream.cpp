// Throughput of reading a Gemini reply: the chunk decoder alone (lines, JSON chunks, items
// pushed) fed network-sized pieces, and the whole client over a loopback HTTP connection.
#include "providers/GeminiProvider.h"
#include "providers/GeminiStreamReader.h"
#include "providers/StreamBodyReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

QByteArray usage(int prompt, int candidates)
{
    return R"("usageMetadata": {"promptTokenCount": )" + QByteArray::number(prompt) + R"(,"candidatesTokenCount": )"
        + QByteArray::number(candidates) + R"(,"totalTokenCount": )" + QByteArray::number(prompt + candidates)
        + R"(,"promptTokensDetails": [{"modality": "TEXT","tokenCount": )" + QByteArray::number(prompt) + "}]}";
}

QByteArray line(const QByteArray &parts, int outputTokens, const QByteArray &finish = {})
{
    return R"(data: {"candidates": [{"content": {"parts": [)" + parts + R"(],"role": "model"})"
        + (finish.isEmpty() ? QByteArray() : R"(,"finishReason": ")" + finish + "\"") + R"(,"index": 0}],)"
        + usage(2048, outputTokens) + R"(,"modelVersion": "gemini-2.5-flash","responseId": "m2UlaN6fMK2p1PIP6cWZyA4"})"
        + "\r\n\r\n";
}

// A long reply shaped like the live API's: text pieces of a few words to a sentence or two (some
// with escapes and non-ASCII text), every chunk with its usage, and now and then function calls.
QByteArray makeReply(qsizetype targetBytes)
{
    static const QList<QByteArray> words = {"The", " file", " contains", " a", " list", " of", " ten", " items", ",",
        " \\\"quoted\\\"", "\\n\\n", " Grüße", " and", " then", " we", " check", " each", " one", " — ok", " done", ".",
        " résumé", " 🙂", " again"};
    QByteArray body;
    int word = 0;
    int tokens = 0;
    while (body.size() < targetBytes) {
        for (int piece = 0; piece < 100; ++piece) {
            QByteArray text;
            for (int n = 0; n < 2 + piece % 24; ++n)
                text += words[word++ % words.size()];
            tokens += 4;
            body += line(R"({"text": ")" + text + "\"}", tokens);
        }
        body += line(
            R"({"functionCall": {"name": "file_write","args": {"path": "/tmp/out.txt","content": "line of text\nline of text\n"}}},{"functionCall": {"name": "now","args": {}}})",
            tokens);
    }
    body += line(R"({"text": ""})", tokens, "STOP");
    return body;
}

const QByteArray &reply()
{
    static const QByteArray body = makeReply(4 << 20);
    return body;
}

// The decoder as the request frame runs it, fed pieces of state.range(0) bytes.
void BM_GeminiDecoder(benchmark::State &state)
{
    const QByteArray &body = reply();
    const qsizetype pieceSize = state.range(0);
    qsizetype items = 0;
    for (auto _ : state) {
        GeminiStreamReader reader;
        ModelResponseStream out; // the items wait in the stream, as for a consumer that reads later
        StreamBodyReader bodyReader(reader, out);
        for (qsizetype at = 0; at < body.size(); at += pieceSize)
            bodyReader.feed(QByteArrayView(body).sliced(at, std::min(pieceSize, body.size() - at)));
        bodyReader.finish();
        items += out.pending();
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
    state.counters["items"] = benchmark::Counter(double(items) / double(state.iterations()));
}
BENCHMARK(BM_GeminiDecoder)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond);

// The whole client: request, loopback HTTP reply in 64 KiB pieces, lines, chunks, items consumed.
void BM_GeminiClientOverLoopback(benchmark::State &state)
{
    TestEnvironment env;
    LoopbackHttpServer server;
    server.respondAlways(LoopbackHttpServer::Response::inPieces(
        200, "text/event-stream", LoopbackHttpServer::cutEvery(reply(), 65536), 0));
    GeminiProvider provider(QStringLiteral("gemini"), QStringLiteral("Google Gemini"), QStringLiteral("AIza-bench"),
        QUrl(server.baseUrl()));
    const QList<Message> messages = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Go"))};
    for (auto _ : state) {
        const CollectedStream result
            = collectAll(provider.stream(messages, std::nullopt, {}, QStringLiteral("gemini-2.5-flash"), 8192), 120000);
        if (result.error || !result.done()) {
            state.SkipWithError(qPrintable(result.errorText()));
            break;
        }
        benchmark::DoNotOptimize(result.items.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * reply().size());
}
BENCHMARK(BM_GeminiClientOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
