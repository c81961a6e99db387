#pragma once

#include "FuzzInput.h"
#include "core/KestruneError.h"
#include "providers/StreamBodyReader.h"

#include <QStringList>

namespace kestrune::fuzz {

// What a provider's reader made of one body: its items in order and how it ended.
struct ReadResult {
    QList<ModelResponse> items;
    QString error;
    bool operator==(const ReadResult &) const = default;
};

template <typename Reader> ReadResult readBody(const QList<QByteArrayView> &pieces)
{
    Reader reader;
    ModelResponseStream out;
    ReadResult result;
    try {
        StreamBodyReader body(reader, out);
        bool more = true;
        for (QByteArrayView piece : pieces) {
            if (!(more = body.feed(piece)))
                break;
        }
        if (more)
            body.finish();
    } catch (const KestruneError &error) {
        result.error = QString::fromUtf8(error.what());
    }
    for (;;) {
        auto next = out.next();
        if (!next.await_ready())
            break;
        std::optional<ModelResponse> item = next.await_resume();
        if (!item)
            break;
        // Clients make up an id for a call that came without one, afresh at every read.
        if (auto *use = std::get_if<ToolUseBlock>(&*item))
            use->id.clear();
        result.items.append(std::move(*item));
    }
    return result;
}

// Feeds the body whole and in pieces: never a crash, and the same items and ending both ways.
template <typename Reader> int fuzzStreamReader(const uint8_t *data, size_t size)
{
    const Input input = split(data, size);
    const ReadResult whole = readBody<Reader>({input.whole});
    const ReadResult cut = readBody<Reader>(input.pieces);
    require(whole == cut);
    return 0;
}

} // namespace kestrune::fuzz
