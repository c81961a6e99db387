#include "text/MarkdownHtml.h"

#include "text/InlineMarkdown.h"

#include <QRegularExpression>

namespace kestrune::MarkdownHtml {

namespace {

QString inlineHtml(const QString &text)
{
    // The rich text's span keeps the blanks as written; the tags inside are our own, as every
    // "<" of the text is escaped. A link the opener refuses keeps no address in a paste.
    static const QRegularExpression refused(QStringLiteral("<a style=\"text-decoration:none\" href=\"[^\"]*\">"));
    return InlineMarkdown::richText(text).replace(refused, QStringLiteral("<a>"));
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
        return QStringLiteral("<p><a href=\"") + b.url.toHtmlEscaped() + QStringLiteral("\">")
            + (b.alt.isEmpty() ? b.url : b.alt).toHtmlEscaped() + QStringLiteral("</a></p>");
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
