#include "app/MenuBarWindow.h"

#include "app/MenuBarViewModel.h"
#include "app/UiEngine.h"
#include "app/WindowRouter.h"
#include "core/DiagnosticLogger.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>

namespace kestrune {

MenuBarWindow::MenuBarWindow(MenuBarViewModel *viewModel, bool useTray, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_view(std::make_unique<QQuickView>(&UiEngine::shared(), nullptr))
{
    m_view->setTitle(QStringLiteral("Kestrune"));
    m_view->setResizeMode(QQuickView::SizeViewToRootObject);
    m_view->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    m_view->setSource(QUrl(QStringLiteral("qrc:/Kestrune/app/MenuBarView.qml")));
    for (const QQmlError &error : m_view->errors())
        DiagnosticLogger::error(QStringLiteral("App"), QStringLiteral("Menu window: ") + error.toString());

    if (!useTray)
        return;
    m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    connect(m_view.get(), &QWindow::activeChanged, this, [this] {
        if (!m_view->isActive() && m_view->isVisible())
            m_view->hide();
    });

    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/MenuBarIcon.svg")), this);
    m_tray->setToolTip(QStringLiteral("Kestrune"));
    m_menu = std::make_unique<QMenu>();
    m_menu->addAction(QStringLiteral("Open Kestrune"), this, [this] { show(); });
    m_menu->addAction(QStringLiteral("New Chat"), this, [this] { Q_EMIT newChatRequested(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit Kestrune"), this, [] { QCoreApplication::quit(); });
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            toggle();
    });
    m_tray->show();
}

MenuBarWindow::~MenuBarWindow()
{
    if (m_tray)
        m_tray->hide();
}

void MenuBarWindow::show()
{
    if (m_tray) {
        const QPoint pointer = QCursor::pos();
        QScreen *screen = QGuiApplication::screenAt(pointer);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        QRect area = screen ? screen->availableGeometry() : QRect(pointer, m_view->size());
        QPoint topLeft(pointer.x() - m_view->width() / 2, pointer.y());
        if (topLeft.y() + m_view->height() > area.bottom())
            topLeft.setY(pointer.y() - m_view->height()); // a panel at the bottom
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - m_view->width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - m_view->height())));
        m_view->setPosition(topLeft);
    } else if (!m_placed) {
        // An ordinary window: centred the first time, then wherever the user leaves it.
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), m_view->size());
            frame.moveCenter(screen->availableGeometry().center());
            m_view->setPosition(frame.topLeft());
        }
        m_placed = true;
    }
    WindowRouter::bringForward(m_view.get());
}

void MenuBarWindow::toggle()
{
    if (m_view->isVisible())
        m_view->hide();
    else
        show();
}

} // namespace kestrune
