#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

namespace kestrune {

// Splits text into lines the way every tool counts them: each of U+000A..U+000D, U+0085,
// U+2028 and U+2029 ends a line, except that a carriage return followed by a line feed is one
// line end. A text ending with a line end has an empty last line; an empty text is one empty
// line. Text can be fed in pieces (a file read in chunks); a CR LF split across two pieces
// still counts once.
class LineSplitter {
public:
    using LineHandler = std::function<void(QStringView line)>;

    explicit LineSplitter(LineHandler onLine)
        : m_onLine(std::move(onLine))
    {
    }

    void feed(QStringView text);
    // Emits the last line (possibly empty). Call once, after the last feed().
    void finish();

    qsizetype lineCount() const { return m_lineCount; }

    static bool isLineEnd(QChar c);
    static QStringList split(QStringView text);
    static qsizetype count(QStringView text);
    // The first `keep` non-empty lines of `text`; `total` receives how many there are in all.
    static QStringList firstNonEmptyLines(QStringView text, qsizetype keep, qsizetype &total);
    // The same for UTF-8 bytes, as if they were decoded first: the lines are counted on the
    // bytes, and only the lines kept are decoded.
    static QStringList firstNonEmptyLinesOfUtf8(const QByteArray &bytes, qsizetype keep, qsizetype &total);

private:
    void emitLine(QStringView line);

    LineHandler m_onLine;
    QString m_partial;
    bool m_afterCarriageReturn = false;
    qsizetype m_lineCount = 0;
};

} // namespace kestrune
