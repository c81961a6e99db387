#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QQuickView;
class QSystemTrayIcon;
class QMenu;

namespace kestrune {

class MenuBarViewModel;

// The menu-bar window and the tray icon that opens it. With a tray, a click shows the window
// frameless at the pointer (StatusNotifierItem hosts tell nothing of the icon's place) and it
// hides when it loses the focus; a context menu serves hosts that only open menus. Without a
// tray it is an ordinary window, shown at launch and hidden, not closed, by its close button.
class MenuBarWindow : public QObject {
    Q_OBJECT
public:
    MenuBarWindow(MenuBarViewModel *viewModel, bool useTray, QObject *parent = nullptr);
    ~MenuBarWindow() override;

    bool usesTray() const { return m_tray != nullptr; }
    QQuickView *window() const { return m_view.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray; }

    // Shows the window and brings it forward: at the pointer with a tray.
    void show();
    void toggle();

Q_SIGNALS:
    void newChatRequested();

private:
    QPointer<MenuBarViewModel> m_viewModel;
    std::unique_ptr<QQuickView> m_view;
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<QMenu> m_menu;
    bool m_placed = false;
};

} // namespace kestrune
