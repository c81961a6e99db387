#pragma once

#include <QList>
#include <QRegularExpressionMatch>
#include <QString>
#include <QUrl>
#include <optional>

// What web_fetch makes of a page: readable text, its title, its links, and the cut to the
// returned length. Pure functions of their text.
namespace kestrune::WebPageText {

inline constexpr qsizetype maxLength = 60000; // user-perceived characters
inline constexpr qsizetype maxLinks = 100;

struct Link {
    QString text;
    QString url;
};

// At most `limit` characters; a longer text keeps its first `limit` followed by a blank line
// and "[Content truncated at <limit> characters]".
QString truncate(const QString &text, qsizetype limit = maxLength);

// The first <title> element's text, tags removed and trimmed; empty when there is none.
QString extractTitle(const QString &html);

// The page as readable lines: head, scripts, styles and page chrome dropped, headings as "#",
// list items as bullets, links as "text [href]", entities decoded, no empty lines.
QString htmlToText(const QString &html);

// Every decimal "&#NNN;" that names a Unicode scalar value becomes that character.
QString decodeNumericEntities(const QString &text);
// One matched "&#NNN;": its character, or the text unchanged.
QString decodeNumericEntity(const QString &matched);

// One match of the links pattern as a link, or nothing (no text, or an href that does not
// resolve against `base`).
std::optional<Link> makeLink(const QRegularExpressionMatch &match, const std::optional<QUrl> &base);

// Every link of the page in document order (not capped).
QList<Link> extractLinks(const QString &html, const std::optional<QUrl> &base);

} // namespace kestrune::WebPageText
