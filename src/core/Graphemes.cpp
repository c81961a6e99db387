#include "core/Graphemes.h"

#include <QTextBoundaryFinder>

namespace kestrune::Graphemes {

namespace {

// Below U+0300 no code point combines with its neighbours, except CR LF.
bool isSimple(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x300 || c == u'\r')
            return false;
    }
    return true;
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
