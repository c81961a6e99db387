#pragma once

#include <QString>

namespace kestrune::Clipboard {

// Every copy in the chat: the clipboard is cleared, then holds exactly one plain-text string.
void copyPlainText(const QString &text);
// The same text twice, as plain text and as HTML (which keeps an answer's links).
void copyText(const QString &plain, const QString &html);
// The X primary selection, where the platform has one: what a middle click pastes.
void setPrimaryText(const QString &text);

} // namespace kestrune::Clipboard
