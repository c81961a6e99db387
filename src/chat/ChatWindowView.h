#pragma once

#include <QUrl>

namespace kestrune::ChatWindowView {

// The view a chat window's frame hosts: the chat, which makes the window's own view model,
// folder store and dictation. The frame lives in app, below the view folders, so it is told
// which view to host rather than naming one of theirs.
inline QUrl source()
{
    return QUrl(QStringLiteral("qrc:/Kestrune/chat/CommandPaletteView.qml"));
}

} // namespace kestrune::ChatWindowView
