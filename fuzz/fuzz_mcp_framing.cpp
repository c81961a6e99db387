// Feeds arbitrary server output in arbitrary pieces: the framer must cut the same lines as a
// plain split of the whole, and the client's message handling must never crash on them.
#include "mcp/MCPLineFramer.h"
#include "mcp/MCPStdioClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size, the rest is the output.
    const qsizetype step = 1 + data[0] % 17;
    const QByteArray output = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QByteArrayList expected = output.split('\n');
    expected.removeLast(); // an unfinished last line is never handed over
    expected.removeAll(QByteArray());

    kestrune::MCPLineFramer framer;
    kestrune::MCPStdioClient client(QStringLiteral("fuzz"), QStringLiteral("none"));
    QByteArrayList lines;
    for (qsizetype pos = 0; pos < output.size(); pos += step) {
        const QByteArrayView piece = QByteArrayView(output).sliced(pos, std::min(step, output.size() - pos));
        for (const auto &framed : framer.feed(piece))
            lines.append(std::get<kestrune::MCPLineFramer::Line>(framed).joined());
        client.receive(piece);
    }
    client.receive({}, true);
    if (lines != expected || client.isConnected())
        std::abort();
    return 0;
}
