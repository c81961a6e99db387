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

} // namespace kestrune
