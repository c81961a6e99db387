#include "text/MarkdownHtml.h"

#include "text/InlineMarkdown.h"
#include "text/LinkPolicy.h"

#include <QRegularExpression>

namespace kestrune::MarkdownHtml {

namespace {

// The address a paste may carry: only one the view opens at once, in the form it opens it (a
// mail address without "attach="); a local file, or a script, data or other address, none.
QString pastedAddress(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (LinkPolicy::actionFor(url) != LinkPolicy::Action::Open)
        return {};
    return LinkPolicy::openableForm(url).toString(QUrl::FullyEncoded);
}

// The rich text escapes just these four.
QString unescaped(QString text)
{
    return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

QString anchor(const QString &address)
{
    const QString kept = pastedAddress(address);
    return kept.isEmpty() ? QStringLiteral("<a>") : QStringLiteral("<a href=\"") + kept.toHtmlEscaped() + u'"' + u'>';
}

QString inlineHtml(const QString &text)
{
    // The rich text's span keeps the blanks as written; the tags inside are our own, as every
    // "<" and quote of the text is escaped, so each address is whole between its quotes.
    static const QRegularExpression link(QStringLiteral("<a (?:style=\"text-decoration:none\" )?href=\"([^\"]*)\">"));
    const QString rich = InlineMarkdown::richText(text);
    QString out;
    out.reserve(rich.size());
    qsizetype done = 0;
    for (auto it = link.globalMatch(rich); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(rich).sliced(done, match.capturedStart() - done);
        out += anchor(unescaped(match.captured(1)));
        done = match.capturedEnd();
    }
    out += QStringView(rich).sliced(done);
    return out;
}

QString cells(const QStringList &cells, QLatin1StringView tag, qsizetype count)
{
    QString out = QStringLiteral("<tr>");
    for (qsizetype i = 0; i < count; ++i)
        out += u'<' + tag + u'>' + inlineHtml(cells.value(i)) + QStringLiteral("</") + tag + u'>';
    return out + QStringLiteral("</tr>");
}

} // namespace

QString plainPart(const QString &text)
{
    return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

QString block(const MarkdownBlock &b)
{
    using Kind = MarkdownBlock::Kind;
    switch (b.kind) {
    case Kind::H1:
        return QStringLiteral("<h1>") + inlineHtml(b.text) + QStringLiteral("</h1>");
    case Kind::H2:
        return QStringLiteral("<h2>") + inlineHtml(b.text) + QStringLiteral("</h2>");
    case Kind::H3:
        return QStringLiteral("<h3>") + inlineHtml(b.text) + QStringLiteral("</h3>");
    case Kind::Paragraph:
        return QStringLiteral("<p>") + inlineHtml(b.text) + QStringLiteral("</p>");
    case Kind::Bullet:
        return QStringLiteral("<ul><li>") + inlineHtml(b.text) + QStringLiteral("</li></ul>");
    case Kind::Numbered:
        return QStringLiteral("<ol start=\"%1\"><li>").arg(b.number) + inlineHtml(b.text)
            + QStringLiteral("</li></ol>");
    case Kind::CodeBlock:
        return QStringLiteral("<pre><code>") + b.text.toHtmlEscaped() + QStringLiteral("</code></pre>");
    case Kind::Table: {
        QString out = QStringLiteral("<table>") + cells(b.headers, QLatin1StringView("th"), b.headers.size());
        for (const QStringList &row : b.rows)
            out += cells(row, QLatin1StringView("td"), b.headers.size());
        return out + QStringLiteral("</table>");
    }
    case Kind::Image:
        return QStringLiteral("<p>") + anchor(b.url) + (b.alt.isEmpty() ? b.url : b.alt).toHtmlEscaped()
            + QStringLiteral("</a></p>");
    case Kind::Rule:
        return QStringLiteral("<hr>");
    }
    return {};
}

QString document(const QList<MarkdownBlock> &blocks)
{
    QString out;
    for (const MarkdownBlock &b : blocks)
        out += block(b);
    return out;
}

} // namespace kestrune::MarkdownHtml
