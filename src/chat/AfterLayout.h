#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace kestrune {

// A hook into the window's layout pass: request() (safe from inside another item's layout)
// has settled() emitted once the items laid out before it are done, still before the frame is
// drawn. A list that keeps its end in view moves from there, where its extents are final,
// instead of reacting to each half-updated extent or a frame later. A change made in settled()
// that lays out again asks for another pass; a window takes at most `passesPerFrame` of them
// per frame, so extents that never agree cannot keep a frame from being drawn.
class AfterLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    static constexpr int passesPerFrame = 8;

    explicit AfterLayout(QQuickItem *parent = nullptr);

    Q_INVOKABLE void request();

Q_SIGNALS:
    void settled();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watch(QQuickWindow *window);

    int m_passes = 0;
    bool m_deferred = false;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frame;
};

} // namespace kestrune
