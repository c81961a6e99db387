#pragma once

#include <QString>
#include <QUrl>

class QObject;
class QQuickWindow;

namespace kestrune::ViewWindow {

// Makes the view at `source` the whole content of `window`, given `viewModel` as its
// "viewModel" property; the view model becomes the view's child, so it outlives every binding
// that reads it and goes with the window. When the view does not load, the failure is logged
// under `logCategory`, the view model deleted, the window left empty and false returned.
bool fill(QQuickWindow *window, const QUrl &source, QObject *viewModel, const QString &logCategory);

// Escape and Ctrl+W close `window`, as they close a utility window anywhere on the desktop,
// unless something inside it takes the key first: an open menu or dialog, a field's own use.
// An open pop-up is closed first, by either key.
void closeOnEscape(QQuickWindow *window);
// Ctrl+W alone closes `window` in the same way (a chat window, where Escape closes nothing).
void closeOnCtrlW(QQuickWindow *window);

} // namespace kestrune::ViewWindow
