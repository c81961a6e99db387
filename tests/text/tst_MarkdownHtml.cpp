/*
 * Renders short Markdown snippets to the HTML of a copied answer and checks which addresses
 * survive. Each data row gives the snippet, the opening anchor tag it should yield and the text
 * inside; the test function parses and renders the snippet and looks for that anchor. An anchor
 * tag without an href stands for a link whose address was dropped.
 */
#include "text/MarkdownBlocks.h"
#include "text/MarkdownHtml.h"

#include <QTest>

using namespace kestrune;

class TestMarkdownHtml : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A copied answer keeps only the addresses the view opens at once, as it opens them; any
    // other link or image keeps its text and loses its address.
    void copiesOnlySafeAddresses_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("anchor"); // the one anchor tag expected
        QTest::addColumn<QString>("text"); // what the anchor still shows

        // In an attribute the ampersand between the two parameters is written as an entity, so the
        // expected tag differs from the Markdown there.
        QTest::newRow("web link") << QStringLiteral("[site](https://example.com/a?b=1&c=2)")
                                  << QStringLiteral("<a href=\"https://example.com/a?b=1&amp;c=2\">")
                                  << QStringLiteral("site");
        // An image is expected as a link showing its alternative text, not as a picture.
        QTest::newRow("web image") << QStringLiteral("![chart](https://example.com/c.png)")
                                   << QStringLiteral("<a href=\"https://example.com/c.png\">")
                                   << QStringLiteral("chart");
        QTest::newRow("script image") << QStringLiteral("![x](javascript:alert(1))") << QStringLiteral("<a>")
                                      << QStringLiteral("x");
        QTest::newRow("script link") << QStringLiteral("[x](javascript:alert(1))") << QStringLiteral("<a>")
                                     << QStringLiteral("x");
        QTest::newRow("vbscript") << QStringLiteral("[y](vbscript:msgbox)") << QStringLiteral("<a>")
                                  << QStringLiteral("y");
        QTest::newRow("data image") << QStringLiteral("![d](data:text/html;base64,PHNjcmlwdD4=)")
                                    << QStringLiteral("<a>") << QStringLiteral("d");
        QTest::newRow("data link") << QStringLiteral("[d](data:text/html,<b>hi</b>)") << QStringLiteral("<a>")
                                   << QStringLiteral("d");
        QTest::newRow("local file") << QStringLiteral("[f](file:///etc/passwd)") << QStringLiteral("<a>")
                                    << QStringLiteral("f");
        QTest::newRow("file image") << QStringLiteral("![f](file:///home/me/.ssh/id_rsa)") << QStringLiteral("<a>")
                                    << QStringLiteral("f");
        // The address is filtered by parameter: the subject stays, and the attach parameter goes
        // without taking the whole address with it.
        QTest::newRow("mail with attachment")
            << QStringLiteral("[m](mailto:a@example.com?subject=Hi&attach=/home/me/.ssh/id_rsa)")
            << QStringLiteral("<a href=\"mailto:a@example.com?subject=Hi\">") << QStringLiteral("m");
        // A quote in the address would end the href value early; this row expects the address to
        // be dropped.
        QTest::newRow("quote in address") << QStringLiteral("[q](https://example.com/\"onmouseover=\"x)")
                                          << QStringLiteral("<a>") << QStringLiteral("q");
    }
    void copiesOnlySafeAddresses()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, anchor);
        QFETCH(QString, text);
        const QString html = MarkdownHtml::document(MarkdownBlocks::parse(markdown));
        QCOMPARE(html.count(QLatin1String("<a")), 1);
        QVERIFY2(html.contains(anchor + text + QLatin1String("</a>")), qPrintable(html));
        // Searches the whole output, so a dropped address that turned up as text or in another tag
        // would fail too.
        for (const char *scheme : {"javascript:", "vbscript:", "data:", "file:", "attach="})
            QVERIFY2(!html.contains(QLatin1String(scheme)), qPrintable(html));
    }
};

QTEST_GUILESS_MAIN(TestMarkdownHtml)
#include "tst_MarkdownHtml.moc"
