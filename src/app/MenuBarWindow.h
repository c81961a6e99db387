#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <chrono>
#include <memory>

class QQuickView;
class QSystemTrayIcon;
class QMenu;

namespace kestrune {

class MenuBarViewModel;

// The menu-bar window and the tray icon that opens it. With a tray, a click shows the window
// frameless beside the icon and it hides when it loses the focus; a context menu serves hosts
// that only open menus. Without a tray it is an ordinary window, shown at launch and hidden,
// not closed, by its close button; a tray that appears later (a panel starting after an
// autostarted Kestrune) takes the icon in and the ordinary window goes.
class MenuBarWindow : public QObject {
    Q_OBJECT
public:
    // How often a missing tray is looked for again.
    static constexpr std::chrono::milliseconds trayRecheck {2000};

    explicit MenuBarWindow(MenuBarViewModel *viewModel, QObject *parent = nullptr);
    ~MenuBarWindow() override;

    bool usesTray() const { return m_inTray; }
    QQuickView *window() const { return m_view.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray; }

    // Shows the window and brings it forward: beside the tray icon with a tray.
    void show();
    void toggle();

Q_SIGNALS:
    void newChatRequested();
    // The window moved into a tray that appeared after the launch.
    void movedIntoTray();

private:
    void createTrayIcon();
    void enterTray();
    void checkForTray();
    void placeBesideIcon();

    QPointer<MenuBarViewModel> m_viewModel;
    std::unique_ptr<QQuickView> m_view;
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QTimer m_trayWatch;
    bool m_inTray = false;
    bool m_placed = false;
    // Where the icon was when the window last opened from it: the window stays beside it as
    // its content grows.
    QRect m_icon;
};

} // namespace kestrune
