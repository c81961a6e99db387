#pragma once

#include <QByteArrayView>
#include <QList>
#include <cstddef>
#include <cstdint>

namespace kestrune::fuzz {

// The fuzzer's bytes as a reader receives them from the network: the first byte says how many
// cuts (0 to 2), the next bytes where; the rest is the input, fed piece by piece, since a
// reader must give the same result at any read boundary.
struct Input {
    QByteArrayView whole;
    QList<QByteArrayView> pieces;
};

inline Input split(const uint8_t *data, size_t size)
{
    Input input;
    if (size == 0)
        return input;
    const int cuts = data[0] % 3;
    size_t header = 1;
    QList<size_t> at;
    for (int i = 0; i < cuts && header + 2 <= size; ++i, header += 2)
        at.append(size_t(data[header]) << 8 | data[header + 1]);
    input.whole = QByteArrayView(reinterpret_cast<const char *>(data) + header, qsizetype(size - header));
    qsizetype from = 0;
    for (size_t cut : at) {
        const qsizetype to = qBound(from, qsizetype(cut), input.whole.size());
        input.pieces.append(input.whole.sliced(from, to - from));
        from = to;
    }
    input.pieces.append(input.whole.sliced(from));
    return input;
}

// Stops the fuzzer at a broken invariant, with the input saved as a crash.
inline void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace kestrune::fuzz
