/*
 * Feeds small HTML samples to WebPageText and made-up responses to WebFetchTool::resultText, and
 * compares the text that comes back exactly. The first tests call the converters alone: page to
 * text, title, truncation. The link tests then cover the same extraction with and without a base
 * address, once through resultText, which adds its marker line and the cap. No request is sent: a
 * WebResponse is filled in by hand.
 */
#include "core/Tool.h"
#include "tools/WebFetchTool.h"
#include "tools/WebPageText.h"
#include "tools/WebSession.h"

#include <QTest>

using namespace kestrune;

class TestWebPageText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void htmlToText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("heading and paragraph") << "<h2>News</h2><p>Tom &amp; Jerry</p>"
                                               << "## News\nTom & Jerry";
        QTest::newRow("heading with attributes") << "<p>x</p><h1 id=\"t\">Title</h1>"
                                                 << "x\n# Title";
        // Headings are matched in lower case only. <H2> is dropped as an unknown tag, with neither
        // "## " nor a line break, so "Big" and "after" run together.
        QTest::newRow("upper-case heading is only text") << "<H2>Big</H2>after"
                                                         << "Bigafter";
        QTest::newRow("list") << "<ul><li>One</li><li class=\"b\">Two</li></ul>"
                              << QString::fromUtf8("\u2022 One\n\u2022 Two");
        QTest::newRow("link keeps its target as written") << "<a href=\"/docs\">Docs</a>"
                                                          << "Docs [/docs]";
        QTest::newRow("upper-case link is only text") << "<A HREF=\"/docs\">Docs</A>"
                                                      << "Docs";
        QTest::newRow("head dropped") << "<head><title>T</title></head>body"
                                      << "body";
        // A removed block leaves a space, so words on its two sides stay apart: "b" and "d" give
        // "b d". The space left by the leading script is trimmed.
        QTest::newRow("script and style") << "<script type=\"x\">a</script>b<style>c</style>d"
                                          << "b d";
        QTest::newRow("page chrome") << "<noscript>n</noscript><header>h</header><aside>a</aside><footer>f</footer>"
                                        "<NAV class=\"n\">n</NAV>x"
                                     << "x";
        QTest::newRow("line breaks") << "a<br/>b<br />c<BR>d</DIV>e"
                                     << "a\nb\nc\nd\ne";
        QTest::newRow("blank lines and spaces dropped")
            << QString::fromUtf8("line1\r\n\r\n   line2\u00a0\u00a0\n\t\n\u2028x") << "line1\nline2\nx";
        // The text is in effect decoded twice: &amp;lt; becomes &lt; and then <. The <b> made this
        // way is not stripped as a tag.
        QTest::newRow("double-encoded") << "&amp;lt;b&amp;gt;"
                                        << "<b>";
        QTest::newRow("named entities")
            << "&quot;&#39;&apos;&mdash;&ndash;&lsquo;&rsquo;&ldquo;&rdquo;&hellip;&copy;&reg;&trade;&nbsp;|"
            << QString::fromUtf8("\"''\u2014\u2013''\"\"\u2026\u00a9\u00ae\u2122 |");
        QTest::newRow("unknown named entity stays") << "caf&eacute;"
                                                    << "caf&eacute;";
        // Only decimal references to real characters are decoded. Hexadecimal ones stay as
        // written, and so do 1114112, one past the last code point, 55296, a surrogate, and a
        // number too large for 32 bits.
        QTest::newRow("numeric entities") << "&#65;&#x41;&#1114112;&#55296;&#128512;&#99999999999;"
                                          << QString::fromUtf8("A&#x41;&#1114112;&#55296;\U0001F600&#99999999999;");
    }

    void htmlToText()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(WebPageText::htmlToText(html), expected);
    }

    void extractTitle()
    {
        // Inner tags and outer white space go, but entities stay encoded here, unlike in
        // htmlToText().
        QCOMPARE(WebPageText::extractTitle(QStringLiteral("<TITLE lang=en>\n  A <i>b</i> &amp;\n</TITLE>")),
            QStringLiteral("A b &amp;"));
        QCOMPARE(WebPageText::extractTitle(QStringLiteral("<p>no title</p>")), QString());
    }

    void truncatesInUserPerceivedCharacters()
    {
        const QString note = QStringLiteral("\n\n[Content truncated at 60000 characters]");
        const QString exact(60000, u'x');
        QCOMPARE(WebPageText::truncate(exact), exact);
        QCOMPARE(WebPageText::truncate(exact + u'y'), exact + note);
        // An accented letter written as letter plus combining mark is one character.
        const QString accented = QString::fromUtf8("e\u0301");
        // Each accented letter takes two QChars, so the kept text is 120000 units long. A limit
        // counted in units would cut after 30000 letters.
        QCOMPARE(WebPageText::truncate(accented.repeated(60001)), accented.repeated(60000) + note);
    }

    void linksAreCappedAtOneHundred()
    {
        QString page;
        for (int i = 1; i <= 150; ++i)
            page += QStringLiteral("<a href=\"/p%1\">Link %1</a>\n").arg(i);
        WebResponse response;
        response.isHttp = true;
        response.status = 200;
        response.url = QUrl(QStringLiteral("https://example.com/index.html"));
        response.contentType = "text/html";
        response.body = page.toUtf8();
        const QStringList lines = WebFetchTool::resultText(response, QStringLiteral("links")).split(u'\n');
        // The marker line plus 100 links; links 101 to 150 are left out.
        QCOMPARE(lines.size(), 101);
        QCOMPARE(lines.first(), QStringLiteral("[UNTRUSTED]"));
        QCOMPARE(lines.at(1), QStringLiteral("- Link 1: https://example.com/p1"));
        QCOMPARE(lines.last(), QStringLiteral("- Link 100: https://example.com/p100"));
    }

    void relativeLinksNeedABase()
    {
        const QString page = QStringLiteral("<a href=\"/rel\">Rel</a><a href=\"http://x.example/\">Abs</a>");
        // Without a base "/rel" cannot become a full address, so the link is dropped rather than
        // returned as written.
        const QList<WebPageText::Link> links = WebPageText::extractLinks(page, std::nullopt);
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().url, QStringLiteral("http://x.example/"));
    }

    void nonHttpResponseIsAnError()
    {
        // isHttp is left at its default here, where the link test has to set it; resultText then
        // throws instead of returning text.
        QVERIFY_THROWS_EXCEPTION(ToolError, WebFetchTool::resultText(WebResponse {}, QStringLiteral("text")));
    }
};

QTEST_GUILESS_MAIN(TestWebPageText)
#include "tst_WebPageText.moc"
