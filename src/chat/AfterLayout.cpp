#include "chat/AfterLayout.h"

#include <QQuickWindow>

namespace kestrune {

AfterLayout::AfterLayout(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void AfterLayout::request()
{
    polish();
}

void AfterLayout::updatePolish()
{
    if (m_passes >= passesPerFrame) {
        // Taken up again in the next frame.
        m_deferred = true;
        if (window())
            window()->update();
        return;
    }
    ++m_passes;
    Q_EMIT settled();
}

void AfterLayout::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        watch(value.window);
    QQuickItem::itemChange(change, value);
}

void AfterLayout::watch(QQuickWindow *window)
{
    if (window == m_window)
        return;
    disconnect(m_frame);
    m_window = window;
    // Each frame starts with its animations, before any layout: a new frame, a new budget.
    if (window)
        m_frame = connect(window, &QQuickWindow::afterAnimating, this, [this] {
            m_passes = 0;
            if (std::exchange(m_deferred, false))
                polish();
        });
}

} // namespace kestrune
