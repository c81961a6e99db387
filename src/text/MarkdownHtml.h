#pragma once

#include "text/MarkdownBlock.h"

#include <QList>
#include <QString>

namespace kestrune::MarkdownHtml {

// An answer as HTML for the clipboard, beside its plain text, so that a paste into a mail or a
// document keeps its links, headings, lists, tables and code. Every character of the model's
// text is escaped; the only markup is ours. An image is pasted as a link to it, never fetched.
QString block(const MarkdownBlock &block);
QString document(const QList<MarkdownBlock> &blocks);
// A part of a block's plain reading, escaped, for a selection that starts or ends inside it.
QString plainPart(const QString &text);

} // namespace kestrune::MarkdownHtml
