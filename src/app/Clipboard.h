#pragma once

#include <QString>

namespace kestrune::Clipboard {

// Every copy in the chat: the clipboard is cleared, then holds exactly one plain-text string.
void copyPlainText(const QString &text);

} // namespace kestrune::Clipboard
