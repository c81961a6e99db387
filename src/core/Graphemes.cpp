#include "core/Graphemes.h"

#include <QTextBoundaryFinder>

namespace kestrune::Graphemes {

namespace {

// Code points that never join a neighbour into one cluster, in the scripts most texts use:
// Latin, Greek, Cyrillic, punctuation and symbols, and the CJK blocks. Combining marks, CR,
// Hangul jamo and surrogates stay outside, so a text made only of these has one cluster each.
struct Range {
    char16_t first, last;
};
constexpr Range standAloneRanges[] = {
    {0x0000, 0x000C},
    {0x000E, 0x02FF},
    {0x0370, 0x0482},
    {0x048A, 0x052F},
    {0x2010, 0x205E},
    {0x2070, 0x20CF},
    {0x2100, 0x2BFF},
    {0x3000, 0x3029},
    {0x3030, 0x3096},
    {0x309B, 0x30FF},
    {0x3105, 0x312F},
    {0x3190, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFF01, 0xFF60},
};

// One bit per code unit, so the common case costs a load per character.
struct StandAloneTable {
    quint64 bits[65536 / 64] = {};
    constexpr StandAloneTable()
    {
        for (const Range &range : standAloneRanges) {
            for (char32_t c = range.first; c <= range.last; ++c)
                bits[c / 64] |= quint64(1) << (c % 64);
        }
    }
};
constexpr StandAloneTable standAloneTable;

bool isSimple(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    // Plain Latin text passes a test the compiler can run on many units at once.
    constexpr qsizetype block = 32;
    for (; i + block <= size; i += block) {
        unsigned outside = 0;
        for (qsizetype j = 0; j < block; ++j)
            outside |= unsigned(units[i + j] >= 0x300) | unsigned(units[i + j] == u'\r');
        if (outside)
            break;
    }
    quint64 all = 1;
    for (; i < size; ++i)
        all &= standAloneTable.bits[units[i] / 64] >> (units[i] % 64);
    return all & 1;
}

// UTF-16 offset after the first `n` clusters.
qsizetype offsetAfter(const QString &text, qsizetype n)
{
    if (isSimple(text))
        return qMin(n, text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < n) {
        if (finder.toNextBoundary() < 0)
            return text.size();
        ++seen;
    }
    return finder.position();
}

} // namespace

qsizetype count(QStringView text)
{
    if (isSimple(text))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    qsizetype clusters = 0;
    while (finder.toNextBoundary() >= 0)
        ++clusters;
    return clusters;
}

QString prefix(const QString &text, qsizetype n)
{
    if (n <= 0)
        return QString();
    return text.left(offsetAfter(text, n));
}

QString suffix(const QString &text, qsizetype n)
{
    if (n <= 0)
        return QString();
    const qsizetype total = count(text);
    if (n >= total)
        return text;
    return text.mid(offsetAfter(text, total - n));
}

QString truncated(const QString &text, qsizetype n, const QString &marker)
{
    const QString head = prefix(text, n);
    return head.size() == text.size() ? text : head + marker;
}

} // namespace kestrune::Graphemes
