#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantMap>

class QQmlEngine;

namespace kestrune {

// The settings window: show() opens a new one on General, or brings the open one forward;
// closing it destroys it, so that the next one starts with fresh panes. Main thread.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int width = 580;
    static constexpr int height = 560;

    // On the shared QML engine unless another is given (tests).
    explicit SettingsWindowController(QQmlEngine *engine = nullptr, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Initial properties of the window for the next one made (tests hand in view models).
    void setInitialProperties(const QVariantMap &properties) { m_properties = properties; }

    void show();
    // The open window, or null.
    QQuickWindow *window() const { return m_window; }

Q_SIGNALS:
    void windowCreated(QQuickWindow *window);

private:
    QQuickWindow *create();

    QQmlEngine *m_engine;
    QPointer<QQuickWindow> m_window;
    QVariantMap m_properties;
};

} // namespace kestrune
