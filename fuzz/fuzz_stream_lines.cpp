/*
 * Checks that splitting a byte stream into lines does not depend on where the stream is cut. The
 * fuzz input goes through the splitter and the event reader twice, as input.whole and as
 * input.pieces, and both lists must match.
 */
#include "FuzzInput.h"
#include "providers/ServerSentEventReader.h"
#include "providers/StreamLineSplitter.h"

#include <QByteArray>
#include <QList>

using namespace kestrune;

namespace {

// Every line the splitter hands on, each with the server-sent-event reading of it.
QList<QByteArray> readLines(const QList<QByteArrayView> &pieces)
{
    // New for each call, so nothing the first reading left buffered can reach the second.
    StreamLineSplitter splitter;
    ServerSentEventReader events;
    QList<QByteArray> seen;
    auto onLine = [&](QByteArrayView line) {
        seen.append(line.toByteArray());
        if (const auto data = events.read(line))
            seen.append("data of " + data->event.toByteArray() + ": " + data->payload.toByteArray());
    };
    for (QByteArrayView piece : pieces)
        splitter.feed(piece, onLine);
    splitter.finish(onLine);
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input input = fuzz::split(data, size);
    const QList<QByteArray> whole = readLines({input.whole});
    fuzz::require(whole == readLines(input.pieces));
    // Lines never hold their breaks.
    for (const QByteArray &line : whole)
        fuzz::require(!line.contains('\n') && !line.contains('\r'));
    return 0;
}
