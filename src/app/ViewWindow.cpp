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
// and every item above it left the key alone (or when nothing has the focus). Ctrl+W is also
// watched on the window itself: a pop-up that holds the focus takes every key it is given, so
// an open one is closed first there, as Escape closes it.
class CloseKeys final : public QObject {
public:
    CloseKeys(QQuickWindow *window, bool escapeToo)
        : QObject(window->contentItem())
        , m_window(window)
        , m_escapeToo(escapeToo)
    {
        window->contentItem()->installEventFilter(this);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !m_window)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool escape = m_escapeToo && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
        const bool close = key->matches(QKeySequence::Close);
        if (watched == m_window) {
            if (!close)
                return false;
            QObject *popup = openPopup();
            if (!popup)
                return false; // delivered as usual: an item may use it, else the content item closes
            key->accept();
            closeOrKeep(popup);
            return true;
        }
        if (watched != parent() || (!escape && !close))
            return false;
        key->accept();
        // A pop-up that did not take the key (one without the focus) goes first; a modal one
        // that Escape may not close keeps its window.
        if (QObject *popup = openPopup()) {
            if (closeOrKeep(popup))
                return true;
        }
        m_window->close();
        return true;
    }

private:
    static constexpr int closeOnEscape = 0x10; // Popup.CloseOnEscape

    // Closes `popup` when Escape may; whether it stands between the key and the window (closed
    // now, or modal and staying).
    static bool closeOrKeep(QObject *popup)
    {
        const bool closable = popup->property("closePolicy").toInt() & closeOnEscape;
        if (closable)
            QMetaObject::invokeMethod(popup, "close");
        return closable || popup->property("modal").toBool();
    }

    // The topmost open pop-up of the window: its items lie on the window's overlay. A hover
    // help (a tooltip, or a card that says `hoverHelp`) is none: it stands between no key and
    // the window.
    QObject *openPopup() const
    {
        const QList<QQuickItem *> layers = m_window->contentItem()->childItems();
        for (QQuickItem *layer : layers) {
            if (qstrcmp(layer->metaObject()->className(), "QQuickOverlay") != 0)
                continue;
            const QList<QQuickItem *> shown = layer->childItems();
            for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
                QObject *popup = (*it)->parent();
                if ((*it)->isVisible() && popup && popup->metaObject()->indexOfProperty("closePolicy") >= 0
                    && !popup->inherits("QQuickToolTip") && !popup->property("hoverHelp").toBool())
                    return popup;
            }
        }
        return nullptr;
    }

    QPointer<QQuickWindow> m_window;
    bool m_escapeToo;
};

} // namespace

void closeOnEscape(QQuickWindow *window)
{
    if (window && window->contentItem())
        new CloseKeys(window, true);
}

void closeOnCtrlW(QQuickWindow *window)
{
    if (window && window->contentItem())
        new CloseKeys(window, false);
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
