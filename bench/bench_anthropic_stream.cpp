// Throughput of reading an Anthropic reply: the event decoder alone (lines, events, JSON payloads,
// items pushed) fed network-sized pieces, and the whole client over a loopback HTTP connection.
#include "StreamBench.h"
#include "providers/AnthropicProvider.h"
#include "providers/AnthropicStreamReader.h"

using namespace kestrune;

namespace {

QByteArray event(const QByteArray &kind, const QByteArray &data)
{
    return "event: " + kind + "\ndata: " + data + "\n\n";
}

// A long reply shaped like the live API's: short text deltas of a few words (some with escapes
// and non-ASCII text), pings, and tool uses whose input arrives in small pieces.
QByteArray makeReply(qsizetype targetBytes)
{
    const QList<QByteArray> &words = StreamBench::words();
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
    StreamBench::runDecoder<AnthropicStreamReader>(state, reply());
}
BENCHMARK(BM_AnthropicDecoder)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond);

// The whole client: request, loopback HTTP reply in 64 KiB pieces, lines, events, items consumed.
void BM_AnthropicClientOverLoopback(benchmark::State &state)
{
    StreamBench::runClientOverLoopback(state, reply(), QStringLiteral("claude-sonnet-4"), [](const QUrl &url) {
        return AnthropicProvider(
            QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("sk-bench"), url);
    });
}
BENCHMARK(BM_AnthropicClientOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return StreamBench::runAll(argc, argv);
}
