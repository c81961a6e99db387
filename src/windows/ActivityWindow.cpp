#include "windows/ActivityWindow.h"

#include "app/UiEngine.h"
#include "core/DiagnosticLogger.h"
#include "persistence/AppDatabase.h"
#include "windows/ActivityViewModel.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::ActivityWindow {

QQuickWindow *create(std::shared_ptr<AppDatabase> database)
{
    auto *window = new QQuickWindow;
    window->setTitle(QStringLiteral("Activity"));
    window->resize(900, 620);
    window->setMinimumSize(QSize(680, 400));
    // Owned by the view (below), so that it outlives every binding that reads it.
    auto *viewModel = new ActivityViewModel(TaskRunStore(std::move(database)));

    QQmlComponent component(&UiEngine::shared(), QUrl(QStringLiteral("qrc:/Kestrune/windows/ActivityView.qml")));
    QObject *root = component.isReady()
        ? component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}})
        : nullptr;
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        DiagnosticLogger::error(QStringLiteral("ActivityView"), component.errorString());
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
        if (visible)
            viewModel->appeared();
        else
            viewModel->disappeared();
    });
    return window;
}

} // namespace kestrune::ActivityWindow
