#pragma once

#include "text/MarkdownBlock.h"

#include <QList>
#include <QStringView>

namespace kestrune::MarkdownBlocks {

// Cuts an answer into blocks by a short, fixed list of line rules. Lines end at LF; a CR
// directly before the LF belongs to the line break. Never fails; "" gives no blocks.
QList<MarkdownBlock> parse(QStringView text);

// The answer as plain text for copying: markers out, one line per block, code unchanged.
QString plainText(QStringView text);
QString plainText(const QList<MarkdownBlock> &blocks);

} // namespace kestrune::MarkdownBlocks
