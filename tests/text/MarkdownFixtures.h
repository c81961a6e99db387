/*
 * Builds expected Markdown blocks in one short call each, so that a test can write a parse result
 * as a list such as {h1("T"), bullet("a")}. The text kinds go through textBlock(), while image()
 * and table() fill in their own fields; whatever a helper does not set keeps the default of
 * MarkdownBlock. A longer sample answer is here too.
 */
#pragma once

#include "text/MarkdownBlock.h"

#include <QList>
#include <QString>

namespace kestrune::test::md {

using Kind = MarkdownBlock::Kind;

// The indent is a nesting level and not a count of blanks: the parser tests expect 2 for an item
// set in by four.
inline MarkdownBlock textBlock(Kind kind, const QString &text, int indent = 0, qint64 number = 0)
{
    MarkdownBlock b;
    b.kind = kind;
    b.text = text;
    b.indent = indent;
    b.number = number;
    return b;
}
inline MarkdownBlock p(const QString &t)
{
    return textBlock(Kind::Paragraph, t);
}
inline MarkdownBlock h1(const QString &t)
{
    return textBlock(Kind::H1, t);
}
inline MarkdownBlock h2(const QString &t)
{
    return textBlock(Kind::H2, t);
}
inline MarkdownBlock h3(const QString &t)
{
    return textBlock(Kind::H3, t);
}
inline MarkdownBlock code(const QString &t)
{
    return textBlock(Kind::CodeBlock, t);
}
inline MarkdownBlock bullet(const QString &t, int indent = 0)
{
    return textBlock(Kind::Bullet, t, indent);
}
// The number comes first, as in the text, though textBlock() takes it last: num(10, "ten") has
// number 10 and indent 0.
inline MarkdownBlock num(qint64 n, const QString &t, int indent = 0)
{
    return textBlock(Kind::Numbered, t, indent, n);
}
inline MarkdownBlock rule()
{
    return textBlock(Kind::Rule, {});
}
inline MarkdownBlock image(const QString &alt, const QString &url)
{
    MarkdownBlock b;
    b.kind = Kind::Image;
    b.alt = alt;
    b.url = url;
    return b;
}
// Rows may be narrower or wider than the headers; nothing is padded or cut here.
inline MarkdownBlock table(const QStringList &headers, const QList<QStringList> &rows)
{
    MarkdownBlock b;
    b.kind = Kind::Table;
    b.headers = headers;
    b.rows = rows;
    return b;
}

// An answer of the shape models give: headings, nested lists, a table, code, an image, rules.
inline QString referenceAnswer(const QString &imageUrl = QStringLiteral("file:///tmp/none.png"))
{
    // The table has rows of two and four cells under three headers, and one line ends in CRLF. %1
    // is the only place marker, so arg() fills in the first image's address and nothing else.
    return QStringLiteral("# Release notes\n"
                          "Here is **what changed** in `v2` and _why_, see [the docs](https://example.org/docs).\r\n"
                          "\n"
                          "## Steps\n"
                          "1. Install the *tools*\n"
                          "   - run `make`\n"
                          "     - then `make install`\n"
                          "2. Check my_var_name and 2 * 3 * 4\n"
                          "\n"
                          "| Name | Size | Note |\n"
                          "|:---|---:|---|\n"
                          "| a.txt | 3 kB |\n"
                          "| b.txt | 9 kB | **big** | extra |\n"
                          "\n"
                          "```cpp\n"
                          "int main() { return 0; } // a long line that does not wrap but scrolls sideways when it is "
                          "wider than the view\n"
                          "    indented();\n"
                          "```\n"
                          "---\n"
                          "![chart](%1)\n"
                          "![remote](https://example.org/remote.png)\n"
                          "### Done\n"
                          "Last line with [a share](smb://host/x) and no break")
        .arg(imageUrl);
}

} // namespace kestrune::test::md
