// Throughput of reading an Anthropic reply: the event decoder alone (lines, events, JSON payloads,
// items pushed) fed network-sized pieces, and the whole client over a loopback HTTP connection.
#include "providers/AnthropicProvider.h"
#include "providers/AnthropicStreamReader.h"
#include "providers/StreamBodyReader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

QByteArray event(const QByteArray &kind, const QByteArray &data)
{
    return "event: " + kind + "\ndata: " + data + "\n\n";
}

// A long reply shaped like the live API's: short text deltas of a few words (some with escapes
// and non-ASCII text), pings, and tool uses whose input arrives in small pieces.
QByteArray makeReply(qsizetype targetBytes)
{
    static const QList<QByteArray> words = {"The", " file", " contains", " a", " list", " of", " ten", " items", ",",
        " \\\"quoted\\\"", "\\n\\n", " Grüße", " and", " then", " we", " check", " each", " one", " — ok", " done", ".",
        " résumé", " 🙂", " again"};
    QByteArray body = event("message_start",
        R"({"type":"message_start","message":{"id":"msg_bench","type":"message","role":"assistant","content":[],"model":"claude-sonnet-4-20250514","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":2048,"output_tokens":1}}})");
    int block = 0;
    int word = 0;
    while (body.size() < targetBytes) {
        body += event("content_block_start",
            R"({"type":"content_block_start","index":)" + QByteArray::number(block)
                + R"(,"content_block":{"type":"text","text":""}})");
        for (int delta = 0; delta < 200; ++delta) {
            QByteArray text;
            for (int n = 0; n < 1 + delta % 4; ++n)
                text += words[word++ % words.size()];
            body += event("content_block_delta",
                R"({"type":"content_block_delta","index":)" + QByteArray::number(block)
                    + R"(,"delta":{"type":"text_delta","text":")" + text + "\"}}");
            if (delta % 50 == 0)
                body += event("ping", R"({"type": "ping"})");
        }
        body += event(
            "content_block_stop", R"({"type":"content_block_stop","index":)" + QByteArray::number(block) + "}");
        ++block;
        body += event("content_block_start",
            R"({"type":"content_block_start","index":)" + QByteArray::number(block)
                + R"(,"content_block":{"type":"tool_use","id":"toolu_)" + QByteArray::number(block)
                + R"(","name":"file_write","input":{}}})");
        for (int piece = 0; piece < 40; ++piece) {
            const QByteArray json
                = piece == 0 ? R"({\"path\": \"/tmp/out.txt\", \"content\": \")" : "line of text\\\\n ";
            body += event("content_block_delta",
                R"({"type":"content_block_delta","index":)" + QByteArray::number(block)
                    + R"(,"delta":{"type":"input_json_delta","partial_json":")" + json + "\"}}");
        }
        body += event("content_block_delta",
            R"({"type":"content_block_delta","index":)" + QByteArray::number(block)
                + R"(,"delta":{"type":"input_json_delta","partial_json":"\"}"}})");
        body += event(
            "content_block_stop", R"({"type":"content_block_stop","index":)" + QByteArray::number(block) + "}");
        ++block;
    }
    body += event("message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":9000}})");
    body += event("message_stop", R"({"type":"message_stop"})");
    return body;
}

const QByteArray &reply()
{
    static const QByteArray body = makeReply(4 << 20);
    return body;
}

// The decoder as the request frame runs it, fed pieces of state.range(0) bytes.
void BM_AnthropicDecoder(benchmark::State &state)
{
    const QByteArray &body = reply();
    const qsizetype pieceSize = state.range(0);
    qsizetype items = 0;
    for (auto _ : state) {
        AnthropicStreamReader reader;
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
BENCHMARK(BM_AnthropicDecoder)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond);

// The whole client: request, loopback HTTP reply in 64 KiB pieces, lines, events, items consumed.
void BM_AnthropicClientOverLoopback(benchmark::State &state)
{
    TestEnvironment env;
    LoopbackHttpServer server;
    server.respondAlways(LoopbackHttpServer::Response::inPieces(
        200, "text/event-stream", LoopbackHttpServer::cutEvery(reply(), 65536), 0));
    AnthropicProvider provider(
        QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("sk-bench"), QUrl(server.baseUrl()));
    const QList<Message> messages = {Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("Go"))};
    for (auto _ : state) {
        const CollectedStream result
            = collectAll(provider.stream(messages, std::nullopt, {}, QStringLiteral("claude-sonnet-4"), 8192), 120000);
        if (result.error || !result.done()) {
            state.SkipWithError(qPrintable(result.errorText()));
            break;
        }
        benchmark::DoNotOptimize(result.items.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * reply().size());
}
BENCHMARK(BM_AnthropicClientOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
