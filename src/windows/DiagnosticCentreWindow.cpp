#include "windows/DiagnosticCentreWindow.h"

#include "app/UiEngine.h"
#include "core/DiagnosticLogger.h"
#include "windows/DiagnosticCentreViewModel.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::DiagnosticCentreWindow {

QQuickWindow *create()
{
    auto *window = new QQuickWindow;
    window->setTitle(QStringLiteral("Diagnostic Centre"));
    window->resize(650, 700);
    window->setMinimumSize(QSize(550, 500));
    // Owned by the view (below), so that it outlives every binding that reads it.
    auto *viewModel = new DiagnosticCentreViewModel();

    QQmlComponent component(
        &UiEngine::shared(), QUrl(QStringLiteral("qrc:/Kestrune/windows/DiagnosticCentreView.qml")));
    // A component that failed to load must not be instantiated (Qt crashes reading its
    // required properties).
    QObject *root = component.isReady()
        ? component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}})
        : nullptr;
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        DiagnosticLogger::error(QStringLiteral("DiagnosticCentreView"), component.errorString());
        delete root;
        delete viewModel;
        return window;
    }
    viewModel->setParent(item);
    item->setParent(window);
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
    QObject::connect(window, &QWindow::widthChanged, item, [item](int width) { item->setWidth(width); });
    QObject::connect(window, &QWindow::heightChanged, item, [item](int height) { item->setHeight(height); });
    QObject::connect(window, &QWindow::visibleChanged, viewModel, [viewModel](bool visible) {
        if (!visible)
            viewModel->stop();
    });
    return window;
}

} // namespace kestrune::DiagnosticCentreWindow
