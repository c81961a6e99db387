// Throughput of reading a chat-completions reply: the chunk decoder alone (lines, JSON chunks,
// tool-call merging, items pushed) fed network-sized pieces, and the whole client over loopback.
#include "StreamBench.h"
#include "providers/OpenAIProvider.h"
#include "providers/OpenAIStreamReader.h"

using namespace kestrune;

namespace {

// The members every chunk of the live API repeats in front of its choices.
const QByteArray chunkHead = R"({"id":"chatcmpl-BX1q2Zq9pLw3N0hZ8q7VbC1xYz","object":"chat.completion.chunk",)"
                             R"("created":1747312000,"model":"gpt-4.1-2025-04-14","service_tier":"default",)"
                             R"("system_fingerprint":"fp_b38e740b47","choices":[{"index":0,"delta":)";

QByteArray line(const QByteArray &delta, const QByteArray &finish = "null")
{
    return "data: " + chunkHead + delta + R"(,"logprobs":null,"finish_reason":)" + finish + "}],\"usage\":null}\n\n";
}

// A long reply shaped like the live API's: short text deltas of a few words (some with escapes
// and non-ASCII text), and tool calls whose arguments arrive in small fragments.
QByteArray makeReply(qsizetype targetBytes)
{
    const QList<QByteArray> &words = StreamBench::words();
    QByteArray body = line(R"({"role":"assistant","content":"","refusal":null})");
    int word = 0;
    int call = 0;
    while (body.size() < targetBytes) {
        for (int delta = 0; delta < 200; ++delta) {
            QByteArray text;
            for (int n = 0; n < 1 + delta % 4; ++n)
                text += words[word++ % words.size()];
            body += line(R"({"content":")" + text + "\"}");
        }
        const QByteArray index = QByteArray::number(call);
        body += line(R"({"tool_calls":[{"index":)" + index + R"(,"id":"call_)" + index
            + R"(","type":"function","function":{"name":"file_write","arguments":""}}]})");
        for (int piece = 0; piece < 40; ++piece) {
            const QByteArray json
                = piece == 0 ? R"({\"path\": \"/tmp/out.txt\", \"content\": \")" : "line of text\\\\n ";
            body += line(R"({"tool_calls":[{"index":)" + index + R"(,"function":{"arguments":")" + json + "\"}}]}");
        }
        body += line(R"({"tool_calls":[{"index":)" + index + R"(,"function":{"arguments":"\"}"}}]})");
        ++call;
    }
    body += line("{}", "\"tool_calls\"");
    body += "data: " + chunkHead.left(chunkHead.indexOf("\"choices\""))
        + R"("choices":[],"usage":{"prompt_tokens":2048,"completion_tokens":9000,"total_tokens":11048}})" + "\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

const QByteArray &reply()
{
    static const QByteArray body = makeReply(4 << 20);
    return body;
}

// The decoder as the request frame runs it, fed pieces of state.range(0) bytes.
void BM_OpenAIDecoder(benchmark::State &state)
{
    StreamBench::runDecoder<OpenAIStreamReader>(state, reply());
}
BENCHMARK(BM_OpenAIDecoder)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond);

// The whole client: request, loopback HTTP reply in 64 KiB pieces, lines, chunks, items consumed.
void BM_OpenAIClientOverLoopback(benchmark::State &state)
{
    StreamBench::runClientOverLoopback(state, reply(), QStringLiteral("gpt-4.1"), [](const QUrl &url) {
        return OpenAIProvider(QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("sk-bench"), url);
    });
}
BENCHMARK(BM_OpenAIClientOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return StreamBench::runAll(argc, argv);
}
