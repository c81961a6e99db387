#include "app/ViewWindow.h"

#include "app/UiEngine.h"
#include "core/DiagnosticLogger.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::ViewWindow {

bool fill(QQuickWindow *window, const QUrl &source, QObject *viewModel, const QString &logCategory)
{
    QQmlComponent component(&UiEngine::shared(), source);
    // A component that failed to load must not be instantiated (Qt crashes reading its
    // required properties).
    QObject *root = component.isReady()
        ? component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}})
        : nullptr;
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        DiagnosticLogger::error(logCategory, component.errorString());
        delete root;
        delete viewModel;
        return false;
    }
    viewModel->setParent(item);
    item->setParent(window);
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
    QObject::connect(window, &QWindow::widthChanged, item, [item](int width) { item->setWidth(width); });
    QObject::connect(window, &QWindow::heightChanged, item, [item](int height) { item->setHeight(height); });
    return true;
}

} // namespace kestrune::ViewWindow
