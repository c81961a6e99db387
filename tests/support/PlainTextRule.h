#pragma once

#include <QList>
#include <QStringList>

class QQuickWindow;

namespace kestrune::test {

// Text from models, web pages, MCP servers, files and stored memories is drawn as written: a tag
// in it read as markup would make the window fetch an <img> address or, in a control's own label,
// crash the text layout. Checked where the text is drawn, over every item of the given windows:
// - a text item made by our QML whose text is bound to data (or that shows an "<img" tag) must
//   read it as plain text, unless it is the Markdown view's escaped rich text, whose markup may
//   then hold only the tags that view makes itself;
// - a control whose text (or a dialog whose title) is bound to data or shows an "<img" tag must
//   draw it with a content item (or header) of our own, not the style's default, which reads it
//   as markup.
// Returns one line per fault, naming the item and where it was declared; empty when none.
QStringList plainTextFaults(const QList<QQuickWindow *> &windows);

// Every visible Qt Quick window of the application.
QList<QQuickWindow *> shownQuickWindows();

} // namespace kestrune::test
