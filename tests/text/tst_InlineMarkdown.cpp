/*
 * Checks how inline Markdown becomes rich text and plain text, in three ways. Fixed rows give both
 * readings of a text; a real rich-text view shows that markup in an answer is displayed and
 * fetches nothing; random mixes of markers check that only the converter's own tags come out and
 * that the two readings agree. One test opens a window, hence QTEST_MAIN.
 */
#include "text/InlineMarkdown.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <QQmlComponent>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;

class tst_InlineMarkdown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readings_data();
    void readings();
    void modelMarkupStaysText();
    void anyMixOfMarkers();

private:
    // One environment serves the whole class, not one for each row.
    test::TestEnvironment m_env;
};

namespace {

// The wrapper expected round every reading, the empty one included. Its pre-wrap keeps runs of
// blanks and tabs, which HTML would otherwise fold into one blank.
QString rich(const QString &inner)
{
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + inner + QStringLiteral("</span>");
}

} // namespace

void tst_InlineMarkdown::readings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("richText");
    QTest::addColumn<QString>("plainText");

    QTest::newRow("strong and emphasis") << "**a** and *b*, __c__ and _d_"
                                         << rich("<b>a</b> and <i>b</i>, <b>c</b> and <i>d</i>") << "a and b, c and d";
    QTest::newRow("strong inside emphasis") << "*x **y** z*" << rich("<i>x <b>y</b> z</i>") << "x y z";
    // Rich text is compared character by character, so the nesting counts: emphasis outside,
    // strong inside.
    QTest::newRow("triple marker") << "***both***" << rich("<i><b>both</b></i>") << "both";
    QTest::newRow("snake case stays") << "my_var_name" << rich("my_var_name") << "my_var_name";
    QTest::newRow("arithmetic stays") << "2 * 3 * 4" << rich("2 * 3 * 4") << "2 * 3 * 4";
    // If an underscore inside a word could open or close, the stretch from a_ to c_ would turn
    // into emphasis.
    QTest::newRow("underscores between words stay") << "cp a_b c_d" << rich("cp a_b c_d") << "cp a_b c_d";
    // Here the underscores stand at the edges of the word with blanks outside, so they do mark
    // strong text, and the plain reading loses them.
    QTest::newRow("dunder name stays") << "call __init__ now" << rich("call <b>init</b> now") << "call init now";
    QTest::newRow("unmatched markers stay") << "**open and *half" << rich("**open and *half") << "**open and *half";
    // The blank after the first star keeps it from opening, which is also what leaves 2 * 3 * 4
    // alone.
    QTest::newRow("space after opener") << "* not emphasis*" << rich("* not emphasis*") << "* not emphasis*";
    // Only a run of the same width closes a code span, so two backticks can enclose a single one.
    QTest::newRow("code span first, content kept")
        << "`a*b*c` and ``x ` y``" << rich("<code>a*b*c</code> and <code>x ` y</code>") << "a*b*c and x ` y";
    QTest::newRow("unmatched backtick") << "a ` b" << rich("a ` b") << "a ` b";
    QTest::newRow("emphasis does not reach into code")
        << "*a `b*` c*" << rich("<i>a <code>b*</code> c</i>") << "a b* c";
    // The address is escaped for the attribute, and the label is read as Markdown in its turn.
    QTest::newRow("web link") << "see [the **docs**](https://x.org/a?b=1&c=2)"
                              << rich("see <a href=\"https://x.org/a?b=1&amp;c=2\">the <b>docs</b></a>")
                              << "see the docs";
    QTest::newRow("file link may open after asking")
        << "[notes](file:///tmp/n.txt)" << rich("<a href=\"file:///tmp/n.txt\">notes</a>") << "notes";
    QTest::newRow("script link never a link, its label whole")
        << "[click](javascript:alert(1)) done"
        << rich("<a style=\"text-decoration:none\" href=\"javascript:alert(1)\">click</a> done") << "click done";
    // Parentheses are counted in pairs: the one after bar closes the inner pair, the next ends the
    // address, and (see) is left as text.
    QTest::newRow("parentheses inside an address")
        << "[Foo](https://x.org/Foo_(bar)) (see)" << rich("<a href=\"https://x.org/Foo_(bar)\">Foo</a> (see)")
        << "Foo (see)";
    QTest::newRow("unbalanced address stays as written")
        << "[a](https://x.org/(b" << rich("[a](https://x.org/(b") << "[a](https://x.org/(b";
    QTest::newRow("smb link never a link")
        << "[share](smb://host/x)" << rich("<a style=\"text-decoration:none\" href=\"smb://host/x\">share</a>")
        << "share";
    QTest::newRow("markup escaped")
        << "<b>x</b> & <img src=\"http://127.0.0.1:1/x.png\">"
        << rich("&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=&quot;http://127.0.0.1:1/x.png&quot;&gt;")
        << "<b>x</b> & <img src=\"http://127.0.0.1:1/x.png\">";
    // The look-ahead is found once per text: each opener still finds its own closer.
    QTest::newRow("code spans skip runs of another width")
        << "``a` `b`` and ` c `` d `" << rich("<code>a` `b</code> and <code> c `` d </code>") << "a` `b and  c `` d ";
    // No second pair of backticks follows, so the first run stays as written and the two single
    // ones enclose the code, blanks included.
    QTest::newRow("unclosed run, then a closed one as wide")
        << "`` x ` y ` z" << rich("`` x <code> y </code> z") << "`` x  y  z";
    // Counted from the first parenthesis, the only closing one ends the inner pair, so [a](b stays
    // text. Counted from the second, it ends the address of c.
    QTest::newRow("address never closed, a later link still read")
        << "[a](b [c](https://d.org)" << rich("[a](b <a href=\"https://d.org\">c</a>") << "[a](b c";
    // An opener goes with the next closing bracket, whatever opens between them: [a] has no
    // address after it, while [b reaches the bracket after c, so the label is b [c.
    QTest::newRow("brackets without an address")
        << "[a] [b [c](https://x.org) (y)" << rich("[a] <a href=\"https://x.org\">b [c</a> (y)") << "[a] b [c (y)";
    QTest::newRow("link inside a code span stays code")
        << "`[a](b)` [c](https://d.org)" << rich("<code>[a](b)</code> <a href=\"https://d.org\">c</a>") << "[a](b) c";
    QTest::newRow("blanks kept") << "a  b\tc" << rich("a  b\tc") << "a  b\tc";
    QTest::newRow("empty") << "" << rich("") << "";
}

void tst_InlineMarkdown::readings()
{
    QFETCH(QString, text);
    QFETCH(QString, richText);
    QFETCH(QString, plainText);
    QCOMPARE(InlineMarkdown::richText(text), richText);
    QCOMPARE(InlineMarkdown::plainText(text), plainText);
}

// A rich-text view fetches the images its markup names. The same view is shown a raw <img> as a
// control: once that request has arrived, the escaped answer's image would have been asked for
// before it, so its absence is a real result.
void tst_InlineMarkdown::modelMarkupStaysText()
{
    // No route is set, as only the recorded requests matter and not what is answered.
    test::LoopbackHttpServer server;
    const QString answer = QStringLiteral("<img src=\"%1/from-answer.png\"> <b>bold?</b> & more").arg(server.baseUrl());

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Window\n"
                      "Window { width: 400; height: 200; visible: true\n"
                      "  property alias text: edit.text\n"
                      "  property alias control: control.text\n"
                      "  function shownText() { return edit.getText(0, edit.length) }\n"
                      "  TextEdit { id: edit; textFormat: TextEdit.RichText; readOnly: true; selectByMouse: true }\n"
                      "  TextEdit { id: control; y: 100; textFormat: TextEdit.RichText } }",
        QUrl());
    std::unique_ptr<QObject> window(component.create());
    QVERIFY2(window, qPrintable(component.errorString()));
    // Has to be set before the control: the other way round, the control's request could arrive
    // while the answer's was still to come.
    window->setProperty("text", InlineMarkdown::richText(answer));
    window->setProperty("control", QStringLiteral("<img src=\"%1/control.png\">").arg(server.baseUrl()));

    QVERIFY(test::waitUntil([&] { return !server.requests().isEmpty(); }));
    for (const auto &request : server.requests())
        QCOMPARE(request.path, QByteArray("/control.png"));
    // getText() gives the characters on view with entities read back, so equality with the answer
    // means that its tags are shown as text.
    QVariant shown;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "shownText", Q_RETURN_ARG(QVariant, shown)));
    QCOMPARE(shown.toString(), answer);
}

// Texts made of the markers in any order: the rich text holds no tag but its own, and without
// those tags and with its entities read back it is the plain text.
void tst_InlineMarkdown::anyMixOfMarkers()
{
    static const QStringList pieces {"[", "]", "(", ")", "`", "``", "*", "**", "_", "__", "a", " ", "[a](",
        "](", "https://x.org", "javascript:x", "<", ">", "&", "\"", "b_c", "<img src=\"http://127.0.0.1:1/x.png\">"};
    // Finds each stretch that looks like a tag; own then accepts only the forms richText() may
    // write, so the img among the pieces would fail if it came through raw.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression own(
        QStringLiteral("^<(?:/?(?:b|i|code|span|a)|span style=\"white-space:pre-wrap\"|a (?:style=\"text-decoration:none\" )?"
                       "href=\"[^\"<>]*\")>$"));
    // The fixed seed gives the same texts on each run, so a failure comes back at the same place.
    QRandomGenerator random(66);
    for (int n = 0; n < 20000; ++n) {
        QString text;
        // bounded() leaves out its upper limit: a text has 1 to 29 pieces.
        for (int k = random.bounded(1, 30); k > 0; --k)
            text += pieces[random.bounded(int(pieces.size()))];
        const QString rich = InlineMarkdown::richText(text);
        QString read;
        qsizetype from = 0;
        // Gathers what stands between the tags, with from at the end of the last one. For a strong
        // a in its wrapper, the stretches are empty, empty, a, empty and empty, and read becomes
        // a.
        for (auto it = tag.globalMatch(rich); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            QVERIFY2(own.match(m.captured()).hasMatch(), qPrintable(text + QStringLiteral(" -> ") + rich));
            read += rich.mid(from, m.capturedStart() - from);
            from = m.capturedEnd();
        }
        read += rich.mid(from);
        // The ampersand must come back last. Source characters &lt; are written &amp;lt;, and
        // reading &amp; first would give &lt;, which the next step would wrongly turn into an
        // angle bracket.
        read.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        QCOMPARE(read, InlineMarkdown::plainText(text));
    }
}

QTEST_MAIN(tst_InlineMarkdown)
#include "tst_InlineMarkdown.moc"
