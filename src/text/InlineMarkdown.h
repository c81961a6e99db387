#pragma once

#include <QString>
#include <QStringView>

namespace kestrune::InlineMarkdown {

// One tokenizer for both readings of a block's text. Code spans are taken first and kept as
// written; "*" and "_" mark emphasis only where their flanking allows it ("_" never inside a
// word), so snake_case names and "2 * 3 * 4" stay as they are; unmatched markers stay.

// Qt rich text: every character of the text escaped; the only markup is our own <b>, <i>,
// <code> and <a href>. A link that never opens is marked <a style="text-decoration:none" ...>.
QString richText(QStringView text);

// For a text drawn in pieces as it grows: richText(a + " " + b) is richTextOpening(), then
// appendRichBody(a), " ", appendRichBody(b), then richTextClosing(), whenever isSettled(a) holds:
// no backtick run, "[" or emphasis marker in `a` is left waiting for something later.
QLatin1StringView richTextOpening();
QLatin1StringView richTextClosing();
void appendRichBody(QStringView text, QString &out);
bool isSettled(QStringView text);

// The text with the markers that richText draws taken out; links keep their label.
QString plainText(QStringView text);

} // namespace kestrune::InlineMarkdown
