/*
 * Cuts a whole text into lines for MarkdownBlockParser and turns the resulting blocks back into
 * plain text. The text overload of plainText() parses first and passes the list on, so both
 * produce the same output. Inline markers are removed per block or table cell, while code goes
 * through unchanged.
 */
#include "text/MarkdownBlocks.h"

#include "text/InlineMarkdown.h"
#include "text/MarkdownBlockParser.h"

#include <QStringList>

namespace kestrune::MarkdownBlocks {

QList<MarkdownBlock> parse(QStringView text)
{
    QList<MarkdownBlock> blocks;
    MarkdownBlockParser parser;
    qsizetype start = 0;
    while (true) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0)
            break;
        QStringView line = text.sliced(start, lf - start);
        if (line.endsWith(u'\r'))
            line.chop(1);
        parser.feedLine(line, blocks);
        start = lf + 1;
    }
    // The rest after the last LF is fed even when empty, which then counts as a blank line outside
    // code. A CR at its end stays, since no LF follows it.
    parser.feedLine(text.mid(start), blocks);
    parser.finish(blocks);
    return blocks;
}

QString plainText(QStringView text)
{
    return plainText(parse(text));
}

QString plainText(const QList<MarkdownBlock> &blocks)
{
    using Kind = MarkdownBlock::Kind;
    QStringList lines;
    for (const MarkdownBlock &b : blocks) {
        QString line;
        switch (b.kind) {
        case Kind::H1:
        case Kind::H2:
        case Kind::H3:
        case Kind::Paragraph:
            line = InlineMarkdown::plainText(b.text);
            break;
        case Kind::Bullet:
            line = QStringLiteral("  ").repeated(b.indent) + QStringLiteral("• ") + InlineMarkdown::plainText(b.text);
            break;
        case Kind::Numbered:
            // A list item gets its marker and indentation back: number 3 at indent 1 with text "x"
            // gives "  3. x".
            line = QStringLiteral("  ").repeated(b.indent) + QString::number(b.number) + QStringLiteral(". ")
                + InlineMarkdown::plainText(b.text);
            break;
        case Kind::CodeBlock:
            line = b.text;
            break;
        case Kind::Table: {
            QStringList tableLines;
            // Cells are joined by tabs and rows by LF, headers first; the separator row was
            // already dropped in parsing.
            auto joinCells = [](const QStringList &cells) {
                QStringList stripped;
                for (const QString &cell : cells)
                    stripped.append(InlineMarkdown::plainText(cell));
                return stripped.join(u'\t');
            };
            tableLines.append(joinCells(b.headers));
            for (const QStringList &row : b.rows)
                tableLines.append(joinCells(row));
            line = tableLines.join(u'\n');
            break;
        }
        case Kind::Image:
            line = b.alt;
            break;
        case Kind::Rule:
            line = QStringLiteral("---");
            break;
        }
        // Blocks without text, such as an image with an empty alt, leave no empty line behind.
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines.join(u'\n');
}

} // namespace kestrune::MarkdownBlocks
