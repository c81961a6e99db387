#pragma once

#include "text/MarkdownBlock.h"

#include <QList>
#include <QStringList>
#include <QStringView>

namespace kestrune {

// The line-by-line state machine behind MarkdownBlocks::parse. Each complete line is fed once;
// the open block (paragraph, code or table) is kept joined so that a streaming document can
// show its last, unfinished line provisionally and take it back when more text arrives.
class MarkdownBlockParser {
public:
    enum class Open { None, Paragraph, Code, Table };

    // Classifies one line (without its line break); finished blocks are appended to `out`.
    void feedLine(QStringView line, QList<MarkdownBlock> &out);
    // Ends the text: the open block, if it yields one, is appended to `out`.
    void finish(QList<MarkdownBlock> &out);

    // Shows `partial`, the unfinished last line, as if the text ended there: the blocks that
    // feeding it and finishing would append go to `tail`. The open paragraph, code block or table
    // stays here (extended in place, never copied): its block in `tail` is a placeholder of its
    // kind with no text, headers or rows, and its index is returned, or -1 when there is none.
    // The open table's partial line is kept as partialRow(). Call retractPartial() before
    // feeding more lines.
    int showPartial(QStringView partial, QList<MarkdownBlock> &tail);
    void retractPartial();

    // Length of openText() without the partial line shown in it.
    qsizetype committedLength() const { return m_committedLength >= 0 ? m_committedLength : m_text.size(); }
    // Counts the blocks opened so far: tells one open block from the next.
    quint64 openSerial() const { return m_openSerial; }

    Open open() const { return m_open; }
    // The joined text of the open paragraph or code block.
    const QString &openText() const { return m_text; }
    // The table collected so far (valid while a table is open), without its partial row.
    const MarkdownBlock &openTable() const { return m_table; }
    // The open table's unfinished last line as a row, shown after its rows when there is one.
    bool hasPartialRow() const { return m_hasPartialRow; }
    const QStringList &partialRow() const { return m_partialRow; }

    // Blanks are spaces, tabs and the other Unicode space separators; never line breaks.
    static bool isBlank(QChar c);
    static QStringView trimmed(QStringView line);

private:
    void flushParagraph(QList<MarkdownBlock> &out);
    void addTableLine(QStringView trimmedLine);
    void startTable(QStringView trimmedLine);

    Open m_open = Open::None;
    QString m_text; // paragraph: trimmed lines joined by one space; code: lines joined by LF
    bool m_hasCodeLines = false;
    MarkdownBlock m_table;
    int m_tableLines = 0;
    bool m_hasPartialRow = false;
    QStringList m_partialRow;
    quint64 m_openSerial = 0;
    qsizetype m_committedLength = -1; // length of m_text before a partial line was shown
};

} // namespace kestrune
