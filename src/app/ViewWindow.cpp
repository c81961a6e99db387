#include "app/ViewWindow.h"

#include "app/UiEngine.h"
#include "core/DiagnosticLogger.h"

#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::ViewWindow {

namespace {

// Watches the window's content item, which a key reaches only when the item with the focus
// and every item above it left the key alone (or when nothing has the focus).
class CloseKeys final : public QObject {
public:
    explicit CloseKeys(QQuickWindow *window)
        : QObject(window->contentItem())
        , m_window(window)
    {
        window->contentItem()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || watched != parent() || !m_window)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
        if (!escape && !key->matches(QKeySequence::Close))
            return false;
        key->accept();
        // A pop-up that did not take the key (one without the focus) goes first; a modal one
        // that Escape may not close keeps its window.
        if (escape) {
            if (QObject *popup = openPopup()) {
                if (popup->property("closePolicy").toInt() & closeOnEscape)
                    QMetaObject::invokeMethod(popup, "close");
                if (popup->property("modal").toBool() || popup->property("closePolicy").toInt() & closeOnEscape)
                    return true;
            }
        }
        m_window->close();
        return true;
    }

private:
    static constexpr int closeOnEscape = 0x10; // Popup.CloseOnEscape

    // The topmost open pop-up of the window: its items lie on the window's overlay.
    QObject *openPopup() const
    {
        const QList<QQuickItem *> layers = m_window->contentItem()->childItems();
        for (QQuickItem *layer : layers) {
            if (qstrcmp(layer->metaObject()->className(), "QQuickOverlay") != 0)
                continue;
            const QList<QQuickItem *> shown = layer->childItems();
            for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
                QObject *popup = (*it)->parent();
                if ((*it)->isVisible() && popup && popup->metaObject()->indexOfProperty("closePolicy") >= 0)
                    return popup;
            }
        }
        return nullptr;
    }

    QPointer<QQuickWindow> m_window;
};

} // namespace

void closeOnEscape(QQuickWindow *window)
{
    if (window && window->contentItem())
        new CloseKeys(window);
}

bool fill(QQuickWindow *window, const QUrl &source, QObject *viewModel, const QString &logCategory)
{
    QQmlComponent component(&UiEngine::shared(), source);
    // A component that failed to load must not be instantiated (Qt crashes reading its
    // required properties).
    QObject *root = component.isReady()
        ? component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}})
        : nullptr;
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) {
        DiagnosticLogger::error(logCategory, component.errorString());
        delete root;
        delete viewModel;
        return false;
    }
    viewModel->setParent(item);
    item->setParent(window);
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
    QObject::connect(window, &QWindow::widthChanged, item, [item](int width) { item->setWidth(width); });
    QObject::connect(window, &QWindow::heightChanged, item, [item](int height) { item->setHeight(height); });
    return true;
}

} // namespace kestrune::ViewWindow
