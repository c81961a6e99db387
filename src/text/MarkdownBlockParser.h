#pragma once

#include "text/MarkdownBlock.h"

#include <QList>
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
    // feeding it and finishing would append go to `tail`. The open paragraph or code block keeps
    // its text in openText() (extended in place, not copied); its block in `tail` has an empty
    // text and its index is returned, or -1 when there is none. Call retractPartial() before
    // feeding more lines.
    int showPartial(QStringView partial, QList<MarkdownBlock> &tail);
    void retractPartial();

    // Length of openText() without the partial line shown in it.
    qsizetype committedLength() const { return m_committedLength >= 0 ? m_committedLength : m_text.size(); }

    Open open() const { return m_open; }
    // The joined text of the open paragraph or code block.
    const QString &openText() const { return m_text; }
    // The table collected so far (valid while a table is open).
    const MarkdownBlock &openTable() const { return m_table; }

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
    qsizetype m_committedLength = -1; // length of m_text before a partial line was shown
};

} // namespace kestrune
