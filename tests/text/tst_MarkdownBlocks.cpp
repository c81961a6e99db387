/*
 * Checks the Markdown block parser and the plain text made from a whole text, each with a table of
 * rows. Expected blocks are written with the helpers of MarkdownFixtures.h; the metatype
 * declaration lets a list of them be a data column, and toString() makes a failed comparison
 * readable. Nothing is drawn, so the GUI-less main is enough.
 */
#include "support/TestEnvironment.h"
#include "text/MarkdownBlocks.h"
#include "text/MarkdownFixtures.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test::md;

Q_DECLARE_METATYPE(QList<kestrune::MarkdownBlock>)

namespace QTest {
// QTest prints both sides of a failed comparison with this and frees the result with delete[], so
// it has to be a copy made by qstrdup().
template <> char *toString(const QList<kestrune::MarkdownBlock> &blocks)
{
    QString out;
    for (const auto &b : blocks) {
        // Of the rows only the count is printed; a difference inside a cell has to be looked up in
        // the data.
        out += QStringLiteral("[%1 '%2' n=%3 i=%4 h=%5 r=%6 alt=%7 url=%8] ")
                   .arg(int(b.kind))
                   .arg(b.text)
                   .arg(b.number)
                   .arg(b.indent)
                   .arg(b.headers.join(u'|'))
                   .arg(b.rows.size())
                   .arg(b.alt, b.url);
    }
    return qstrdup(out.toUtf8().constData());
}
} // namespace QTest

class tst_MarkdownBlocks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void plainText_data();
    void plainText();

private:
    kestrune::test::TestEnvironment m_env;
};

void tst_MarkdownBlocks::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<MarkdownBlock>>("blocks");
    using L = QList<MarkdownBlock>;

    QTest::newRow("empty") << "" << L {};
    // The no-break space counts as a blank too.
    QTest::newRow("blank lines only") << " \n\t\n\u00a0\n" << L {};
    QTest::newRow("fence with language") << "```swift\n  let a = 1  \n\tb()\n```" << L {code("  let a = 1  \n\tb()")};
    // A fence with no line after it gives no block at all, rather than an empty code block.
    QTest::newRow("fence opened on the last line") << "text\n```" << L {p("text")};
    QTest::newRow("unterminated fence keeps its code") << "```\nx\ny" << L {code("x\ny")};
    QTest::newRow("block syntax inside code; indented fence closes")
        << "```\n# not\n- no\n| nor\n   ```\nafter" << L {code("# not\n- no\n| nor"), p("after")};
    // Neither line is a heading, so both join into one paragraph.
    QTest::newRow("hash without blank, four hashes") << "#word\n#### four" << L {p("#word #### four")};
    QTest::newRow("heading keeps its second blank") << "#  two\n## b\n### c" << L {h1(" two"), h2("b"), h3("c")};
    // The first mark and its blank are taken as the bullet, and the other two marks become its
    // text.
    QTest::newRow("spaced stars and hyphens are bullets") << "* * *\n- - -" << L {bullet("* *"), bullet("- -")};
    // Hyphens under a text line make a rule here, where CommonMark would turn the line above into
    // a heading.
    QTest::newRow("rule under a text line") << "text\n---\n***\n___" << L {p("text"), rule(), rule(), rule()};
    // An item needs a blank and a text after its marker: 1.5 lacks the blank, and 3) has no full
    // stop. The empty lines keep these from joining into one paragraph.
    QTest::newRow("not list items") << "-\n\n5.\n\n1.5 apples\n\n3) three"
                                    << L {p("-"), p("5."), p("1.5 apples"), p("3) three")};
    // Numbers are kept as written, with no counting up, so 1 may repeat. The Arabic-Indic three,
    // the circled one and a value too large for qint64 are all expected as 1.
    QTest::newRow("item ten, unicode numerals")
        << "10. ten\n1. one\n1. one\n\u0663. three\n\u2460. circled\n99999999999999999999. big"
        << L {num(10, "ten"), num(1, "one"), num(1, "one"), num(1, "three"), num(1, "circled"), num(1, "big")};
    QTest::newRow("numbered keeps further blanks") << "2.  two" << L {num(2, " two")};
    // Two blanks make a level and an odd one is dropped: 4 give 2, 3 give 1, 2 give 1. A tab adds
    // none.
    QTest::newRow("indents") << "    - four\n   - three\n\t- tab\n  + plus"
                             << L {bullet("four", 2), bullet("three", 1), bullet("tab", 0), bullet("plus", 1)};
    // An image's address ends at the first closing parenthesis, so c(1).png is cut to c(1, while
    // inline links count pairs. Text after an image on its line is dropped.
    QTest::newRow("images") << "![](a.png)\n![x](b.png) trailing\n![y](c(1).png)\n![z] (d.png)\n![no close](e.png"
                            << L {image("", "a.png"), image("x", "b.png"), image("y", "c(1"),
                                   p("![z] (d.png) ![no close](e.png")};
    QTest::newRow("table with separator") << "| A | B |\n|---|:-:|\n| 1 | 2 |" << L {table({"A", "B"}, {{"1", "2"}})};
    QTest::newRow("table without separator") << "| A | B |\n| 1 | 2 |" << L {table({"A", "B"}, {{"1", "2"}})};
    QTest::newRow("table with no rows") << "|A|B|\n|--|--|" << L {table({"A", "B"}, {})};
    // Neither line is taken as a separator, so both become rows, the empty cell included.
    QTest::newRow("not separators") << "|A|B|\n| | - - |\n|:::|x|"
                                    << L {table({"A", "B"}, {{"", "- -"}, {":::", "x"}})};
    QTest::newRow("table ends at a text line") << "|A|\n|1|\ntext" << L {table({"A"}, {{"1"}}), p("text")};
    // A single line is enough for a table. Each bar splits it, and the backslash stays in its
    // cell.
    QTest::newRow("bars split code spans and escapes") << "|`a|b`|c\\|d|" << L {table({"`a", "b`", "c\\", "d"}, {})};
    QTest::newRow("paragraph joins lines") << "one  \n  two\n\nthree" << L {p("one two"), p("three")};
    QTest::newRow("CRLF goes with the break") << "# T\r\n- a\r\n```\r\nx\r\n```\r\npara\r\n"
                                              << L {h1("T"), bullet("a"), code("x"), p("para")};
    // Only an LF ends a line; a CR without one is ordinary text.
    QTest::newRow("lone CR stays in the line") << "a\rb" << L {p("a\rb")};
    // The LF after x begins one more line, which belongs to the unclosed block though it is empty.
    QTest::newRow("trailing LF inside code gives an empty line") << "```\nx\n" << L {code("x\n")};
}

void tst_MarkdownBlocks::parse()
{
    QFETCH(QString, text);
    QFETCH(QList<MarkdownBlock>, blocks);
    QCOMPARE(MarkdownBlocks::parse(text), blocks);
}

void tst_MarkdownBlocks::plainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("heading with strong") << "## A **bold** _move_"
                                         << "A bold move";
    // Each level of indent comes back as two blanks, and the hyphen as a bullet sign.
    QTest::newRow("items") << "  - *a*\n3. `b`"
                           << "  • a\n3. b";
    // Code is not read as inline Markdown, so its stars stay.
    QTest::newRow("code without fences") << "```\n**x**\n```"
                                         << "**x**";
    // Tabs part the cells and an LF the rows; the separator line leaves no trace.
    QTest::newRow("table keeps every cell, stripped") << "|A|B|C|\n|-|-|-|\n|**1**|2|3|4|"
                                                      << "A\tB\tC\n1\t2\t3\t4";
    QTest::newRow("image alt; empty alt gives no line") << "![pic](x.png)\n![](y.png)\n---"
                                                        << "pic\n---";
    QTest::newRow("snake case and arithmetic unchanged") << "Use my_var_name, cp a_b c_d and 2 * 3 * 4"
                                                         << "Use my_var_name, cp a_b c_d and 2 * 3 * 4";
    QTest::newRow("link keeps its label") << "see [docs](https://x.org) now"
                                          << "see docs now";
}

void tst_MarkdownBlocks::plainText()
{
    QFETCH(QString, text);
    QFETCH(QString, plain);
    QCOMPARE(MarkdownBlocks::plainText(text), plain);
}

QTEST_GUILESS_MAIN(tst_MarkdownBlocks)
#include "tst_MarkdownBlocks.moc"
