/*
 * Builds the schedule window at its fixed start and minimum sizes, then fills it with the QML view
 * over a new view model, which is created without a parent and handed to the fill call.
 */
#include "windows/ScheduledTasksWindow.h"

#include "app/ViewWindow.h"
#include "windows/ScheduledTasksViewModel.h"

#include <QQuickWindow>

namespace kestrune::ScheduledTasksWindow {

QQuickWindow *create(TaskScheduler *scheduler)
{
    auto *window = new QQuickWindow;
    window->setTitle(QStringLiteral("Scheduled Tasks"));
    window->resize(520, 480);
    window->setMinimumSize(QSize(460, 360));
    auto *viewModel = new ScheduledTasksViewModel(scheduler);

    ViewWindow::fill(window, QUrl(QStringLiteral("qrc:/Kestrune/windows/ScheduledTasksView.qml")), viewModel,
        QLatin1String(ScheduledTasksViewModel::logCategory));
    return window;
}

} // namespace kestrune::ScheduledTasksWindow
