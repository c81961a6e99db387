/*
 * Builds the activity window and lets its visibility start and stop the view model's polling.
 */
#include "windows/ActivityWindow.h"

#include "app/ViewWindow.h"
#include "persistence/AppDatabase.h"
#include "windows/ActivityViewModel.h"

#include <QQuickWindow>

namespace kestrune::ActivityWindow {

QQuickWindow *create(std::shared_ptr<AppDatabase> database)
{
    auto *window = new QQuickWindow;
    window->setTitle(QStringLiteral("Activity"));
    window->resize(900, 620);
    window->setMinimumSize(QSize(680, 400));
    auto *viewModel = new ActivityViewModel(TaskRunStore(std::move(database)));

    if (!ViewWindow::fill(window, QUrl(QStringLiteral("qrc:/Kestrune/windows/ActivityView.qml")), viewModel,
            QStringLiteral("ActivityView")))
        return window;
    // The view model is the connection's context object, so Qt drops the connection when it is
    // destroyed and the lambda never runs with a dangling pointer.
    QObject::connect(window, &QWindow::visibleChanged, viewModel, [viewModel](bool visible) {
        if (visible)
            viewModel->appeared();
        else
            viewModel->disappeared();
    });
    return window;
}

} // namespace kestrune::ActivityWindow
