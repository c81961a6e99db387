/*
 * Turns lines into blocks with one open block at a time, held in m_open with its content in m_text
 * or m_table. A fed line first meets the open code block or table, and only then the general rules
 * in classifyOutsideCode, which look at nothing but that line. A block that spans lines is
 * appended once a later line or finish() ends it. showPartial() runs the same rules on an
 * unfinished line but leaves the open state recoverable, so retractPartial() must come before the
 * next feedLine(), finish() or showPartial().
 */
#include "text/MarkdownBlockParser.h"

#include <QStringList>

namespace kestrune {

namespace {

bool startsWith(QStringView text, QLatin1StringView prefix)
{
    return text.startsWith(prefix);
}

// Accepts more than decimal digits: letter numbers such as "Ⅳ" and others such as "½" count too.
bool isNumeric(char32_t c)
{
    return QChar::isDigit(c) || QChar::category(c) == QChar::Number_Letter || QChar::category(c) == QChar::Number_Other;
}

// Takes at most one pipe off each end, so inner empty cells survive: "| a || b |" gives "a", ""
// and "b".
QStringList splitTableRow(QStringView line)
{
    QStringView row = MarkdownBlockParser::trimmed(line);
    if (row.startsWith(u'|'))
        row = row.mid(1);
    if (row.endsWith(u'|'))
        row = row.chopped(1);
    QStringList cells;
    for (QStringView cell : row.split(u'|'))
        cells.append(MarkdownBlockParser::trimmed(cell).toString());
    return cells;
}

// Each cell must hold at least one dash once its outer colons are gone: ":--:" passes, while ":"
// and an empty cell fail.
bool isSeparatorRow(const QStringList &cells)
{
    if (cells.isEmpty())
        return false;
    for (const QString &cell : cells) {
        QStringView core = cell;
        while (core.startsWith(u':'))
            core = core.mid(1);
        while (core.endsWith(u':'))
            core = core.chopped(1);
        if (core.isEmpty())
            return false;
        for (QChar c : core) {
            if (c != u'-')
                return false;
        }
    }
    return true;
}

// A trimmed line such as "12. text" to its number and text.
bool parseNumberedItem(QStringView line, qint64 &number, QString &text)
{
    qsizetype i = 0;
    bool asciiOnly = true;
    while (i < line.size()) {
        char32_t c = line[i].unicode();
        qsizetype width = 1;
        // Numerals beyond the 16-bit range take two code units, so the pair is joined before the
        // test and skipped as a whole.
        if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(line[i], line[i + 1]);
            width = 2;
        }
        if (!isNumeric(c))
            break;
        asciiOnly = asciiOnly && c >= U'0' && c <= U'9';
        i += width;
    }
    // At least one numeral, then a dot and a space are required, so "1.5" and "12." are no items.
    // The outputs are untouched on this path, which lets the caller pass in fields of a block it
    // may not use.
    if (i == 0 || i == line.size() || line[i] != u'.' || i + 1 >= line.size() || line[i + 1] != u' ')
        return false;
    bool ok = false;
    // "007" gives 7; a number too large for qint64 or one with non-ASCII numerals still makes an
    // item, numbered 1.
    const qint64 value = asciiOnly ? line.left(i).toLongLong(&ok) : 0;
    number = ok ? value : 1;
    text = line.mid(i + 2).toString();
    return true;
}

// Needs the untrimmed line. Counting stops at the first character that is not a space, a tab
// included, and an odd space is dropped: five spaces give 2.
int indentOf(QStringView rawLine)
{
    int spaces = 0;
    while (spaces < rawLine.size() && rawLine[spaces] == u' ')
        ++spaces;
    return spaces / 2;
}

enum class LineKind { Fence, Blank, Block, Table, Text };

struct Classified {
    LineKind kind = LineKind::Text;
    MarkdownBlock block;
};

// The rules after "inside a code block", in their order; a table line is reported, not parsed.
Classified classifyOutsideCode(QStringView raw, QStringView t)
{
    Classified c;
    if (startsWith(t, QLatin1StringView("```"))) {
        c.kind = LineKind::Fence;
        return c;
    }
    if (t.isEmpty()) {
        c.kind = LineKind::Blank;
        return c;
    }
    c.kind = LineKind::Block;
    MarkdownBlock &b = c.block;
    if (t.startsWith(QLatin1StringView("!["))) {
        // For "![cat](c.png)" mid is 5 and close is 12, so alt takes 3 characters from 2 and url
        // takes 5 from 7. Without "](" or a later ")" the line falls through to the rules below.
        const qsizetype mid = t.indexOf(QLatin1StringView("]("), 2);
        const qsizetype close = mid < 0 ? -1 : t.indexOf(u')', mid + 2);
        if (close >= 0) {
            b.kind = MarkdownBlock::Kind::Image;
            b.alt = t.mid(2, mid - 2).toString();
            b.url = t.mid(mid + 2, close - mid - 2).toString();
            return c;
        }
    }
    // The space is part of each heading prefix, so "#tag" and "#### x" match none of the three and
    // end up as text.
    if (t.startsWith(QLatin1StringView("### "))) {
        b.kind = MarkdownBlock::Kind::H3;
        b.text = t.mid(4).toString();
        return c;
    }
    if (t.startsWith(QLatin1StringView("## "))) {
        b.kind = MarkdownBlock::Kind::H2;
        b.text = t.mid(3).toString();
        return c;
    }
    if (t.startsWith(QLatin1StringView("# "))) {
        b.kind = MarkdownBlock::Kind::H1;
        b.text = t.mid(2).toString();
        return c;
    }
    // Only these exact lines are rules; "----" goes on as text.
    if (t == QLatin1StringView("---") || t == QLatin1StringView("***") || t == QLatin1StringView("___")) {
        b.kind = MarkdownBlock::Kind::Rule;
        return c;
    }
    if (t.startsWith(u'|')) {
        c.kind = LineKind::Table;
        return c;
    }
    if (t.startsWith(QLatin1StringView("- ")) || t.startsWith(QLatin1StringView("* "))
        || t.startsWith(QLatin1StringView("+ "))) {
        b.kind = MarkdownBlock::Kind::Bullet;
        b.text = t.mid(2).toString();
        b.indent = indentOf(raw);
        return c;
    }
    if (parseNumberedItem(t, b.number, b.text)) {
        b.kind = MarkdownBlock::Kind::Numbered;
        b.indent = indentOf(raw);
        return c;
    }
    c.kind = LineKind::Text;
    return c;
}

} // namespace

bool MarkdownBlockParser::isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Returns a view into the caller's characters, not a copy, so it lives no longer than they do. A
// line of blanks gives an empty view.
QStringView MarkdownBlockParser::trimmed(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin);
}

// Does nothing unless a paragraph is open, so callers need not check first.
void MarkdownBlockParser::flushParagraph(QList<MarkdownBlock> &out)
{
    if (m_open != Open::Paragraph)
        return;
    MarkdownBlock block;
    block.kind = MarkdownBlock::Kind::Paragraph;
    block.text = std::move(m_text);
    m_text = QString();
    m_open = Open::None;
    out.append(std::move(block));
}

void MarkdownBlockParser::startTable(QStringView trimmedLine)
{
    ++m_openSerial;
    m_open = Open::Table;
    m_table = MarkdownBlock();
    m_table.kind = MarkdownBlock::Kind::Table;
    m_tableLines = 0;
    addTableLine(trimmedLine);
}

// Only the second line can be the separator, and it is then dropped; a later "|---|" becomes an
// ordinary row. The line count includes the dropped one, so it can't be derived from the number of
// rows.
void MarkdownBlockParser::addTableLine(QStringView trimmedLine)
{
    QStringList cells = splitTableRow(trimmedLine);
    ++m_tableLines;
    if (m_tableLines == 1)
        m_table.headers = std::move(cells);
    else if (m_tableLines == 2 && isSeparatorRow(cells))
        return;
    else
        m_table.rows.append(std::move(cells));
}

void MarkdownBlockParser::feedLine(QStringView line, QList<MarkdownBlock> &out)
{
    Q_ASSERT(m_committedLength < 0);
    const QStringView t = trimmed(line);
    // Inside code only a closing fence is recognised; everything else is kept untrimmed, so
    // indentation survives.
    if (m_open == Open::Code) {
        if (startsWith(t, QLatin1StringView("```"))) {
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::CodeBlock;
            block.text = std::move(m_text);
            m_text = QString();
            m_hasCodeLines = false;
            m_open = Open::None;
            out.append(std::move(block));
        } else {
            // The flag, not an empty m_text, tells whether a line came before: an empty first line
            // followed by "a" must give "\na".
            if (m_hasCodeLines)
                m_text.append(u'\n');
            m_text.append(line);
            m_hasCodeLines = true;
        }
        return;
    }
    if (m_open == Open::Table) {
        if (t.startsWith(u'|')) {
            addTableLine(t);
            return;
        }
        // A line without a leading pipe ends the table but is not used up by that; it goes on to
        // the general rules.
        out.append(std::move(m_table));
        m_table = MarkdownBlock();
        m_open = Open::None;
    }
    Classified c = classifyOutsideCode(line, t);
    if (c.kind == LineKind::Text) {
        if (m_open == Open::Paragraph) {
            m_text.append(u' ');
        } else {
            ++m_openSerial;
            m_open = Open::Paragraph;
            m_text.clear();
        }
        m_text.append(t);
        return;
    }
    // Must run before the switch: it puts the finished paragraph ahead of the new block, and it
    // empties m_text before a fence or table opens.
    flushParagraph(out);
    switch (c.kind) {
    case LineKind::Fence:
        ++m_openSerial;
        m_open = Open::Code;
        m_text.clear();
        m_hasCodeLines = false;
        break;
    case LineKind::Table:
        startTable(t);
        break;
    case LineKind::Block:
        out.append(std::move(c.block));
        break;
    case LineKind::Blank:
    case LineKind::Text:
        break;
    }
}

// Leaves nothing open, so the parser can take a new text, though m_openSerial goes on counting. A
// code block that never got a line yields nothing here, whereas a closed empty one does yield a
// block in feedLine().
void MarkdownBlockParser::finish(QList<MarkdownBlock> &out)
{
    switch (m_open) {
    case Open::Paragraph:
        flushParagraph(out);
        break;
    case Open::Table:
        out.append(std::move(m_table));
        m_table = MarkdownBlock();
        break;
    case Open::Code:
        // An unterminated fence keeps its code.
        if (m_hasCodeLines) {
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::CodeBlock;
            block.text = std::move(m_text);
            out.append(std::move(block));
        }
        m_text = QString();
        m_hasCodeLines = false;
        break;
    case Open::None:
        break;
    }
    m_open = Open::None;
}

int MarkdownBlockParser::showPartial(QStringView partial, QList<MarkdownBlock> &tail)
{
    Q_ASSERT(m_committedLength < 0);
    const QStringView t = trimmed(partial);
    MarkdownBlock placeholder;
    if (m_open == Open::Code) {
        placeholder.kind = MarkdownBlock::Kind::CodeBlock;
        // The closing fence itself is not code, so m_text stays unchanged and there is nothing to
        // take back.
        if (startsWith(t, QLatin1StringView("```"))) {
            tail.append(placeholder);
            return 0;
        }
        // Saved before the LF is added, so that truncating removes the separator along with the
        // partial line. m_hasCodeLines stays as it was, because the line is not yet committed.
        m_committedLength = m_text.size();
        if (m_hasCodeLines)
            m_text.append(u'\n');
        m_text.append(partial);
        tail.append(placeholder);
        return 0;
    }
    int openIndex = -1;
    if (m_open == Open::Table) {
        // The table stays open here; only the partial line's own cells are made.
        placeholder.kind = MarkdownBlock::Kind::Table;
        tail.append(placeholder);
        openIndex = 0;
        if (t.startsWith(u'|')) {
            QStringList cells = splitTableRow(t);
            // With one line collected, the partial line is the table's second; if it already reads
            // as a separator, it would be dropped when fed and shows no row.
            if (m_tableLines != 1 || !isSeparatorRow(cells)) {
                m_partialRow = std::move(cells);
                m_hasPartialRow = true;
            }
            return openIndex;
        }
    }
    // Also reached with a table open when the partial line would end it: the table's placeholder
    // is then first in the tail, and the line's own block follows.
    Classified c = classifyOutsideCode(partial, t);
    if (m_open == Open::Paragraph) {
        placeholder.kind = MarkdownBlock::Kind::Paragraph;
        tail.append(placeholder);
        openIndex = 0;
        // With "one" open and "two" arriving, openText() reads "one two" while committedLength()
        // stays 3. Any other kind of line leaves the paragraph's text alone and is added after its
        // placeholder.
        if (c.kind == LineKind::Text) {
            m_committedLength = m_text.size();
            m_text.append(u' ');
            m_text.append(t);
            return openIndex;
        }
    }
    switch (c.kind) {
    case LineKind::Text: {
        MarkdownBlock paragraph;
        paragraph.kind = MarkdownBlock::Kind::Paragraph;
        paragraph.text = t.toString();
        tail.append(std::move(paragraph));
        break;
    }
    case LineKind::Table: {
        // A separate parser builds this one-line table, so m_table, m_open and m_openSerial here
        // keep their values.
        MarkdownBlockParser table;
        table.startTable(t);
        table.finish(tail);
        break;
    }
    case LineKind::Block:
        tail.append(std::move(c.block));
        break;
    case LineKind::Fence: // a fence with nothing after it yields no block yet
    case LineKind::Blank:
        break;
    }
    return openIndex;
}

void MarkdownBlockParser::retractPartial()
{
    // Zero is a real length, that of a code block still without lines, so -1 is what marks "no
    // partial text". Calling this with nothing shown changes nothing.
    if (m_committedLength >= 0)
        m_text.truncate(m_committedLength);
    m_committedLength = -1;
    if (m_hasPartialRow) {
        m_hasPartialRow = false;
        m_partialRow.clear();
    }
}

} // namespace kestrune
