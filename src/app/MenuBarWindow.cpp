#include "app/MenuBarWindow.h"

#include "app/AccessibilityTeardown.h"
#include "app/MenuBarViewModel.h"
#include "app/UiEngine.h"
#include "app/WindowPlacement.h"
#include "app/WindowRouter.h"
#include "core/DiagnosticLogger.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QQuickView>
#include <QShortcut>
#include <QSystemTrayIcon>

namespace kestrune {

namespace {

// Only X11 trays can be joined after the launch: Qt decides once per process whether to use a
// StatusNotifier host, while an icon made before an X11 tray exists is taken in by it.
bool trayCanAppearLater()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

MenuBarWindow::MenuBarWindow(MenuBarViewModel *viewModel, QObject *parent)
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
    connect(m_view.get(), &QWindow::activeChanged, this, [this] {
        if (m_inTray && !m_view->isActive() && m_view->isVisible())
            m_view->hide();
    });
    if (viewModel)
        connect(viewModel, &MenuBarViewModel::menuRequested, this, &MenuBarWindow::show);
    // Escape closes the window under the icon, as a click elsewhere does.
    auto *escape = new QShortcut(QKeySequence::Cancel, m_view.get());
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_inTray)
            m_view->hide();
    });
    // Recent Chats opening makes the window taller: it stays beside its icon, inside the screen.
    connect(m_view.get(), &QWindow::heightChanged, this, [this] {
        if (m_inTray && m_view->isVisible() && m_icon.isValid())
            WindowPlacement::moveTo(
                m_view.get(), WindowPlacement::besideIcon(m_view->size(), m_icon, WindowPlacement::areaFor(m_icon)));
    });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        enterTray();
        return;
    }
    if (!trayCanAppearLater())
        return;
    // Shown already, so that a tray that appears embeds it; looked for until one does.
    createTrayIcon();
    m_tray->show();
    m_trayWatch.setInterval(trayRecheck);
    connect(&m_trayWatch, &QTimer::timeout, this, &MenuBarWindow::checkForTray);
    m_trayWatch.start();
}

MenuBarWindow::~MenuBarWindow()
{
    if (m_tray)
        m_tray->hide();
    AccessibilityTeardown::withdraw(m_view.get());
}

void MenuBarWindow::createTrayIcon()
{
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/MenuBarIcon.svg")), this);
    m_tray->setToolTip(QStringLiteral("Kestrune"));
    m_menu = std::make_unique<QMenu>();
    m_menu->addAction(QStringLiteral("&Open Kestrune"), this, [this] { show(); });
    m_menu->addAction(QStringLiteral("&New Chat"), this, [this] { Q_EMIT newChatRequested(); });
    m_menu->addSeparator();
    // The same question as the window's own Quit row.
    m_menu->addAction(QStringLiteral("&Quit Kestrune"), this, [this] {
        if (m_viewModel)
            m_viewModel->confirmQuit();
    });
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            toggle();
    });
}

void MenuBarWindow::enterTray()
{
    m_inTray = true;
    m_trayWatch.stop();
    const bool wasShown = m_view->isVisible();
    m_view->hide();
    m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (!m_tray)
        createTrayIcon();
    m_tray->show();
    if (wasShown) {
        DiagnosticLogger::info(QStringLiteral("App"), QStringLiteral("A tray appeared: Kestrune moved into it"));
        Q_EMIT movedIntoTray();
    }
}

void MenuBarWindow::checkForTray()
{
    if (!m_inTray && QSystemTrayIcon::isSystemTrayAvailable())
        enterTray();
}

void MenuBarWindow::placeBesideIcon()
{
    QRect icon = m_tray ? m_tray->geometry() : QRect();
    if (icon.isEmpty()) {
        // StatusNotifier hosts tell nothing of the icon's place: the pointer that clicked it
        // is on it.
        const QPoint pointer = QCursor::pos();
        icon = QRect(pointer - QPoint(12, 12), QSize(24, 24));
    }
    m_icon = icon;
    WindowPlacement::moveTo(
        m_view.get(), WindowPlacement::besideIcon(m_view->size(), icon, WindowPlacement::areaFor(icon)));
}

void MenuBarWindow::show()
{
    if (m_inTray) {
        placeBesideIcon();
    } else if (!m_placed) {
        // An ordinary window: centred the first time, then wherever the user leaves it.
        WindowPlacement::moveTo(m_view.get(),
            WindowPlacement::centred(
                m_view->size(), WindowPlacement::pointerArea(), WindowPlacement::frameOf(m_view.get())));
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
