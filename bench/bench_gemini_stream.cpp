// Throughput of reading a Gemini reply: the chunk decoder alone (lines, JSON chunks, items
// pushed) fed network-sized pieces, and the whole client over a loopback HTTP connection.
#include "StreamBench.h"
#include "providers/GeminiProvider.h"
#include "providers/GeminiStreamReader.h"

using namespace kestrune;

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
    const QList<QByteArray> &words = StreamBench::words();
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
    StreamBench::runDecoder<GeminiStreamReader>(state, reply());
}
BENCHMARK(BM_GeminiDecoder)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond);

// The whole client: request, loopback HTTP reply in 64 KiB pieces, lines, chunks, items consumed.
void BM_GeminiClientOverLoopback(benchmark::State &state)
{
    StreamBench::runClientOverLoopback(state, reply(), QStringLiteral("gemini-2.5-flash"), [](const QUrl &url) {
        return GeminiProvider(
            QStringLiteral("gemini"), QStringLiteral("Google Gemini"), QStringLiteral("AIza-bench"), url);
    });
}
BENCHMARK(BM_GeminiClientOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return StreamBench::runAll(argc, argv);
}
