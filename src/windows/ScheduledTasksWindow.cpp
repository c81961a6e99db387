#include "windows/ScheduledTasksWindow.h"

#include "app/UiEngine.h"
#include "core/DiagnosticLogger.h"
#include "windows/ScheduledTasksViewModel.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::ScheduledTasksWindow {

QQuickWindow *create(TaskScheduler *scheduler)
{
    auto *window = new QQuickWindow;
    window->setTitle(QStringLiteral("Scheduled Tasks"));
    window->resize(520, 480);
    window->setMinimumSize(QSize(460, 360));
    // Owned by the view (below), so that it outlives every binding that reads it.
    auto *viewModel = new ScheduledTasksViewModel(scheduler);

    QQmlComponent component(&UiEngine::shared(), QUrl(QStringLiteral("qrc:/Kestrune/windows/ScheduledTasksView.qml")));
    QObject *root = component.isReady()
        ? component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}})
        : nullptr;
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        DiagnosticLogger::error(QLatin1String(ScheduledTasksViewModel::logCategory), component.errorString());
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
    return window;
}

} // namespace kestrune::ScheduledTasksWindow
