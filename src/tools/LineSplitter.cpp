#include "tools/LineSplitter.h"

#include "core/TextBreaks.h"

namespace kestrune {

bool LineSplitter::isLineEnd(QChar c)
{
    return isLineBreak(c);
}

void LineSplitter::emitLine(QStringView line)
{
    ++m_lineCount;
    if (m_onLine)
        m_onLine(line);
}

void LineSplitter::feed(QStringView text)
{
    qsizetype start = 0;
    if (m_afterCarriageReturn && !text.isEmpty()) {
        m_afterCarriageReturn = false;
        if (text.front() == u'\n')
            start = 1;
    }
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!isLineEnd(c))
            continue;
        const QStringView piece = text.sliced(start, i - start);
        if (m_partial.isEmpty()) {
            emitLine(piece);
        } else {
            m_partial += piece;
            emitLine(m_partial);
            m_partial.clear();
        }
        if (c == u'\r') {
            if (i + 1 < text.size()) {
                if (text[i + 1] == u'\n')
                    ++i;
            } else {
                m_afterCarriageReturn = true;
            }
        }
        start = i + 1;
    }
    if (start < text.size())
        m_partial += text.sliced(start);
}

void LineSplitter::finish()
{
    emitLine(m_partial);
    m_partial.clear();
    m_afterCarriageReturn = false;
}

QStringList LineSplitter::split(QStringView text)
{
    QStringList lines;
    LineSplitter splitter([&lines](QStringView line) { lines.append(line.toString()); });
    splitter.feed(text);
    splitter.finish();
    return lines;
}

qsizetype LineSplitter::count(QStringView text)
{
    LineSplitter splitter(nullptr);
    splitter.feed(text);
    splitter.finish();
    return splitter.lineCount();
}

QStringList LineSplitter::firstNonEmptyLines(QStringView text, qsizetype keep, qsizetype &total)
{
    QStringList lines;
    total = 0;
    LineSplitter splitter([&](QStringView line) {
        if (line.isEmpty())
            return;
        if (total < keep)
            lines.append(line.toString());
        ++total;
    });
    splitter.feed(text);
    splitter.finish();
    return lines;
}

QStringList LineSplitter::firstNonEmptyLinesOfUtf8(const QByteArray &bytes, qsizetype keep, qsizetype &total)
{
    // A line end decodes from exactly these bytes: LF, VT, FF, CR, NEL (C2 85) and the line and
    // paragraph separators (E2 80 A8, E2 80 A9). None of them is ever the middle of another
    // character, and a byte that does not decode gives a replacement character, never a line end,
    // so a line holds bytes exactly when its decoded text holds characters.
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    total = 0;
    qsizetype keptEnd = 0; // where the last kept line ends, its line end included
    qsizetype lineStart = 0;
    qsizetype i = 0;
    while (i < size) {
        const uchar c = data[i];
        qsizetype endLength = 0;
        if (c >= 0x0A && c <= 0x0D)
            endLength = c == 0x0D && i + 1 < size && data[i + 1] == 0x0A ? 2 : 1;
        else if (c == 0xC2 && i + 1 < size && data[i + 1] == 0x85)
            endLength = 2;
        else if (c == 0xE2 && i + 2 < size && data[i + 1] == 0x80 && (data[i + 2] == 0xA8 || data[i + 2] == 0xA9))
            endLength = 3;
        if (endLength == 0) {
            ++i;
            continue;
        }
        i += endLength;
        if (i - endLength > lineStart && total++ < keep)
            keptEnd = i;
        lineStart = i;
    }
    if (size > lineStart && total++ < keep)
        keptEnd = size;
    qsizetype decodedTotal = 0;
    return firstNonEmptyLines(QString::fromUtf8(bytes.constData(), keptEnd), keep, decodedTotal);
}

} // namespace kestrune
