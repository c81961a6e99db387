#include "settings/SettingsWindowController.h"

#include "app/AccessibilityTeardown.h"
#include "app/UiEngine.h"
#include "app/ViewWindow.h"
#include "app/WindowPlacement.h"
#include "app/WindowRouter.h"
#include "core/DiagnosticLogger.h"

#include <QQmlComponent>
#include <QQuickWindow>

namespace kestrune {

namespace {
const QString kView = QStringLiteral("qrc:/Kestrune/settings/SettingsWindow.qml");
}

SettingsWindowController::SettingsWindowController(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine ? engine : &UiEngine::shared())
{
}

SettingsWindowController::~SettingsWindowController()
{
    // Cleared first: the window's destructor hides it, and the pointer must not be read then,
    // when the object is no longer a QQuickWindow.
    QQuickWindow *window = m_window.data();
    m_window = nullptr;
    AccessibilityTeardown::withdraw(window);
    delete window;
}

void SettingsWindowController::show()
{
    if (m_window) {
        WindowRouter::bringForward(m_window);
        return;
    }
    m_window = create();
    if (!m_window)
        return;
    Q_EMIT windowCreated(m_window);
    WindowRouter::bringForward(m_window);
}

QQuickWindow *SettingsWindowController::create()
{
    QQmlComponent component(m_engine, QUrl(kView));
    QObject *root = component.isReady() ? component.createWithInitialProperties(m_properties) : nullptr;
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (!window) {
        DiagnosticLogger::error(QStringLiteral("Settings"), QStringLiteral("Window: ") + component.errorString());
        delete root;
        return nullptr;
    }
    ViewWindow::closeOnEscape(window);
    // Left to itself the window manager puts it against the screen's edge. On a screen too
    // small for it (or at a large scale factor) it is made to fit; its panes scroll.
    const QRect area = WindowPlacement::pointerArea();
    const QMargins frame = WindowPlacement::frameOf(window);
    const QSize size = WindowPlacement::fitted(window->size(), area, frame);
    if (size != window->size()) {
        window->setMinimumSize(size);
        window->setMaximumSize(size);
        window->resize(size);
    }
    WindowPlacement::moveTo(window, WindowPlacement::centred(size, area, frame));
    // Closed is gone: the next show() builds every pane afresh.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible && window == m_window) {
            m_window = nullptr;
            window->deleteLater();
        }
    });
    return window;
}

} // namespace kestrune
