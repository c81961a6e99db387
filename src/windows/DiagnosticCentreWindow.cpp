/*
 * Builds the diagnostic centre's window, fills it with a QML view over a fresh view model, and
 * stops the chat when the window is hidden.
 */
#include "windows/DiagnosticCentreWindow.h"

#include "app/ViewWindow.h"
#include "windows/DiagnosticCentreViewModel.h"

#include <QQuickWindow>

namespace kestrune::DiagnosticCentreWindow {

QQuickWindow *create()
{
    auto *window = new QQuickWindow;
    window->setTitle(QStringLiteral("Diagnostic Centre"));
    window->resize(650, 700);
    window->setMinimumSize(QSize(550, 500));
    auto *viewModel = new DiagnosticCentreViewModel();

    if (!ViewWindow::fill(window, QUrl(QStringLiteral("qrc:/Kestrune/windows/DiagnosticCentreView.qml")), viewModel,
            QStringLiteral("DiagnosticCentreView")))
        return window;
    // With the view model as context, the connection ends when it is destroyed, so the lambda's
    // pointer can't dangle.
    QObject::connect(window, &QWindow::visibleChanged, viewModel, [viewModel](bool visible) {
        if (!visible)
            viewModel->chat()->stop();
    });
    return window;
}

} // namespace kestrune::DiagnosticCentreWindow
