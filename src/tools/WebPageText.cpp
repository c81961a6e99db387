/*
 * Turns HTML into plain text with regular expressions and string replacement; no document tree is
 * built. htmlToText is a chain of steps that each rewrite the whole text for the next, so their
 * order matters: unwanted elements go first, then structure becomes text marks, then the remaining
 * tags are removed, and entities are decoded after that. extractTitle and extractLinks work on the
 * original HTML with patterns of their own. The patterns and tables are constants built on first
 * use and shared by all calls.
 */
#include "tools/WebPageText.h"

#include "core/Graphemes.h"
#include "core/TextBreaks.h"

#include <QRegularExpression>
#include <functional>

namespace kestrune::WebPageText {

namespace {

using Options = QRegularExpression::PatternOptions;

// Unicode-aware \s and \d, as the patterns expect.
QRegularExpression pattern(const QString &source, Options options = {})
{
    return QRegularExpression(source, options | QRegularExpression::UseUnicodePropertiesOption);
}

// Works in one pass from left to right, copying the text between matches and asking `with` for
// each replacement. Inserted text is not searched again.
QString replaceMatches(const QString &text, const QRegularExpression &regex,
    const std::function<QString(const QRegularExpressionMatch &)> &with)
{
    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = regex.globalMatch(text);
    if (!it.hasNext())
        return text;
    result.reserve(text.size());
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += with(match);
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

// `with` is inserted literally: unlike in QString::replace with a regular expression, a "\1" in it
// is no back-reference.
QString replaceMatches(const QString &text, const QRegularExpression &regex, const QString &with)
{
    return replaceMatches(text, regex, [&with](const QRegularExpressionMatch &) { return with; });
}

const QRegularExpression &tagPattern()
{
    // [^>] also matches line breaks, so a tag spread over several lines is removed whole. At least
    // one character is needed, so "<>" stays.
    static const QRegularExpression tag = pattern(QStringLiteral("<[^>]+>"));
    return tag;
}

// Covers the tab and every Unicode space separator, the non-breaking space included. Line breaks
// are left out so that htmlToText can trim within a line.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isBlankOrNewline(QChar c)
{
    return isBlank(c) || isLineBreak(c);
}

// Both loops stop where `begin` and `end` meet, so text made up only of stripped characters gives
// an empty string.
QString trimmedBy(QStringView text, bool (*strip)(QChar))
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

// Tags removed, then trimmed of blanks and line breaks.
QString innerText(const QString &html)
{
    return trimmedBy(replaceMatches(html, tagPattern(), QString()), isBlankOrNewline);
}

// Matched as written, including case. Curly quotes become straight ones and a non-breaking space
// an ordinary one, while dashes keep their own characters. A name that is not listed stays in the
// text.
const QList<QPair<QString, QString>> &namedEntities()
{
    static const QList<QPair<QString, QString>> table {
        {QStringLiteral("&amp;"), QStringLiteral("&")},
        {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&#39;"), QStringLiteral("'")},
        {QStringLiteral("&apos;"), QStringLiteral("'")},
        {QStringLiteral("&nbsp;"), QStringLiteral(" ")},
        {QStringLiteral("&mdash;"), QStringLiteral("\u2014")},
        {QStringLiteral("&ndash;"), QStringLiteral("\u2013")},
        {QStringLiteral("&lsquo;"), QStringLiteral("'")},
        {QStringLiteral("&rsquo;"), QStringLiteral("'")},
        {QStringLiteral("&ldquo;"), QStringLiteral("\"")},
        {QStringLiteral("&rdquo;"), QStringLiteral("\"")},
        {QStringLiteral("&hellip;"), QStringLiteral("\u2026")},
        {QStringLiteral("&copy;"), QStringLiteral("\u00A9")},
        {QStringLiteral("&reg;"), QStringLiteral("\u00AE")},
        {QStringLiteral("&trade;"), QStringLiteral("\u2122")},
    };
    return table;
}

struct HtmlPatterns {
    // The [\s>] after the name keeps "<header>" from being taken for "<head>". The lazy body stops
    // at the first closing tag, and an element that is never closed does not match.
    QRegularExpression head = pattern(QStringLiteral("(?si)<head[\\s>][\\s\\S]*?</head>"));
    QList<QRegularExpression> blocks;
    QList<QRegularExpression> headings;
    QRegularExpression anchor = pattern(QStringLiteral("<a[^>]*\\shref=[\"']([^\"']+)[\"'][^>]*>([\\s\\S]*?)</a>"));
    QRegularExpression listItem = pattern(QStringLiteral("<li[^>]*>"));

    HtmlPatterns()
    {
        const char *const names[] = {"script", "style", "noscript", "nav", "footer", "header", "aside"};
        for (const char *name : names) {
            const QString element = QString::fromLatin1(name);
            blocks.append(pattern(QStringLiteral("(?si)<") + element + QStringLiteral("[\\s>][\\s\\S]*?</") + element
                + QStringLiteral(">")));
        }
        // Level n is stored at index n - 1, which htmlToText relies on when it picks the pattern.
        for (int level = 1; level <= 6; ++level)
            headings.append(pattern(QStringLiteral("<h%1[^>]*>").arg(level)));
    }
};

const HtmlPatterns &htmlPatterns()
{
    static const HtmlPatterns patterns;
    return patterns;
}

} // namespace

QString truncate(const QString &text, qsizetype limit)
{
    return Graphemes::truncated(text, limit,
        QStringLiteral("\n\n[Content truncated at ") + QString::number(limit) + QStringLiteral(" characters]"));
}

QString extractTitle(const QString &html)
{
    static const QRegularExpression title
        = pattern(QStringLiteral("<title[^>]*>([\\s\\S]*?)</title>"), QRegularExpression::CaseInsensitiveOption);
    // Group 1 is the element's content. innerText removes tags and outer blanks only, so entities
    // in the title stay encoded.
    const QRegularExpressionMatch match = title.match(html);
    return match.hasMatch() ? innerText(match.captured(1)) : QString();
}

QString htmlToText(const QString &html)
{
    const HtmlPatterns &patterns = htmlPatterns();
    QString text = replaceMatches(html, patterns.head, QString());
    // A space takes the place of each block, so "one<script>...</script>two" becomes "one two" and
    // the words are not joined.
    for (const QRegularExpression &block : patterns.blocks)
        text = replaceMatches(text, block, QStringLiteral(" "));
    for (int level = 1; level <= 6; ++level) {
        // "<h2 class='x'>Setup</h2>" becomes "## Setup" on a line of its own.
        text = replaceMatches(text, patterns.headings[level - 1], u'\n' + QString(level, u'#') + u' ');
        text.replace(QStringLiteral("</h%1>").arg(level), QStringLiteral("\n"));
    }
    // Has to run before the tags are removed, because the address exists only inside the tag. A
    // link "Docs" to "/docs" becomes "Docs [/docs]", and tags within its text are removed later.
    text = replaceMatches(text, patterns.anchor, [](const QRegularExpressionMatch &match) {
        return match.captured(2) + QStringLiteral(" [") + match.captured(1) + u']';
    });
    const char *const breaks[] = {"</p>", "</div>", "</li>", "</section>", "</article>", "</blockquote>", "</pre>",
        "</tr>", "<br>", "<br/>", "<br />"};
    // Also before tag removal, since these tags are what marks the end of a line.
    for (const char *tag : breaks)
        text.replace(QLatin1String(tag), QStringLiteral("\n"), Qt::CaseInsensitive);
    text = replaceMatches(text, patterns.listItem, QStringLiteral("\n\u2022 "));
    text = replaceMatches(text, tagPattern(), QString());
    // Decoded only after the tags are gone: "&lt;b&gt;" becomes a visible "<b>", which tagPattern
    // would otherwise delete as a tag.
    for (const auto &[entity, character] : namedEntities())
        text.replace(entity, character);
    text = decodeNumericEntities(text);

    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the end so that a last line without a line break is collected too. The
    // size test comes first and keeps text[i] in range.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QString line = trimmedBy(QStringView(text).mid(start, i - start), isBlank);
        if (!line.isEmpty())
            lines.append(line);
        start = i + 1;
    }
    return trimmedBy(lines.join(u'\n'), isBlankOrNewline);
}

QString decodeNumericEntities(const QString &text)
{
    // Decimal references only; a hexadecimal one such as "&#x41;" does not match and stays as it
    // is.
    static const QRegularExpression numeric = pattern(QStringLiteral("&#(\\d+);"));
    return replaceMatches(
        text, numeric, [](const QRegularExpressionMatch &match) { return decodeNumericEntity(match.captured(0)); });
}

QString decodeNumericEntity(const QString &matched)
{
    bool ok = false;
    // Drops the leading "&#" and the final ";". "&#8212;" has 7 characters, so 4 are taken from
    // index 2, and 8212 is U+2014.
    const uint value = QStringView(matched).mid(2, matched.size() - 3).toUInt(&ok, 10);
    // A number too large for uint, one above 0x10FFFF or a surrogate names no character, so the
    // reference is returned as written: "&#55296;" is 0xD800 and stays.
    if (!ok || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return matched;
    const char32_t character = value;
    return QString::fromUcs4(&character, 1);
}

std::optional<Link> makeLink(const QRegularExpressionMatch &match, const std::optional<QUrl> &base)
{
    const QString href = match.captured(1);
    const QString text = innerText(match.captured(2));
    // A link without text, for instance one that wraps only an image, is dropped.
    if (text.isEmpty())
        return std::nullopt;
    if (href.startsWith(QLatin1String("http")))
        return Link {text, href};
    // An href that names a host but no scheme is given https, whatever the scheme of the page.
    if (href.startsWith(QLatin1String("//")))
        return Link {text, QStringLiteral("https:") + href};
    if (!base)
        return std::nullopt;
    const QUrl relative(href);
    if (!relative.isValid())
        return std::nullopt;
    // With a base path of "/x/y/z", the href "../a" resolves to "/x/a".
    return Link {text, base->resolved(relative).toString(QUrl::FullyEncoded)};
}

QList<Link> extractLinks(const QString &html, const std::optional<QUrl> &base)
{
    // The first character of the href may not be "#", so links within the page are skipped while
    // "page#top" is kept. makeLink reads group 1 as the href and group 2 as the text, so the group
    // order must stay.
    static const QRegularExpression anchor
        = pattern(QStringLiteral("<a[^>]*\\shref=[\"']([^\"'#][^\"']*)[\"'][^>]*>([\\s\\S]*?)</a>"),
            QRegularExpression::CaseInsensitiveOption);
    QList<Link> links;
    QRegularExpressionMatchIterator it = anchor.globalMatch(html);
    while (it.hasNext()) {
        // Rejected matches are skipped without ending the search, and repeated links are kept.
        if (std::optional<Link> link = makeLink(it.next(), base))
            links.append(std::move(*link));
    }
    return links;
}

} // namespace kestrune::WebPageText
