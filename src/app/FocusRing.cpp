#include "app/FocusRing.h"

#include "app/UiEngine.h"
#include "core/DiagnosticLogger.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune::FocusRing {

namespace {

// Above every layer of the window, pop-ups' included (their overlay stands at about a million).
constexpr qreal kRingZ = 1e7;
// The ring reaches this far outside the control's edge, and as far in; round a field, whose text
// runs to its edge, further out.
constexpr qreal kOutset = 1;
constexpr qreal kFieldOutset = 3;

bool takesTyping(const QQuickItem *item)
{
    return (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        && !item->property("readOnly").toBool();
}

// Items that hold the focus on behalf of what is inside them: a window's content, a view's root,
// a pop-up with nothing focused in it, a focus scope that is no Tab stop of its own.
bool standsIn(const QQuickItem *item, const QQuickWindow *window)
{
    if (item == window->contentItem() || item->parentItem() == window->contentItem())
        return true;
    if (item->inherits("QQuickPopupItem") || item->inherits("QQuickOverlay"))
        return true;
    return (item->flags() & QQuickItem::ItemIsFocusScope) && !item->activeFocusOnTab();
}

// What the ring goes round: for a field that scrolls inside a scroll view the view, whose edge
// the field fills (and cuts what is drawn beyond it), else the item.
QQuickItem *hostOf(QQuickItem *item)
{
    QQuickItem *flickable = item->parentItem() ? item->parentItem()->parentItem() : nullptr;
    QQuickItem *view = flickable ? flickable->parentItem() : nullptr;
    if (item->inherits("QQuickTextEdit") && flickable && flickable->inherits("QQuickFlickable") && view
        && view->inherits("QQuickScrollView"))
        return view;
    return item;
}

qreal cornerOf(const QQuickItem *host, qreal outset)
{
    bool ok = false;
    qreal radius = host->property("radius").toReal(&ok);
    if (!ok) {
        if (const auto *background = host->property("background").value<QQuickItem *>())
            radius = background->property("radius").toReal(&ok);
    }
    return (ok ? radius : 4) + outset;
}

// The item's own extent: a text field's bounding rect is only that of the text typed in it.
QRectF frameOf(const QQuickItem *item)
{
    return {0, 0, item->width(), item->height()};
}

bool seen(const QQuickItem *item)
{
    qreal opacity = 1;
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible())
            return false;
        opacity *= i->opacity();
    }
    return opacity > 0.05;
}

class Follower final : public QObject {
public:
    // Lives as long as the process: windows and their items go before it at the end.
    static Follower &instance()
    {
        static auto *follower = new Follower;
        return *follower;
    }

    QQuickItem *ringed(QQuickWindow *window) const
    {
        const auto it = m_rings.constFind(window);
        if (it == m_rings.constEnd() || !it->clipper || !it->clipper->isVisible())
            return nullptr;
        return it->host;
    }

    void presented(QQuickWindow *window)
    {
        Ring &ring = m_rings[window];
        ring.focusedBefore = false;
        ring.target = nullptr; // placed anew by the update, as at the opening
        if (ring.reason == Qt::MouseFocusReason)
            ring.reason = Qt::ActiveWindowFocusReason;
        schedule(window);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (auto *window = qobject_cast<QQuickWindow *>(watched))
                keyPressed(window, static_cast<QKeyEvent *>(event));
            break;
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            if (watched->isWindowType())
                m_keyboard = false;
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (auto *item = qobject_cast<QQuickItem *>(watched); item && item->window()) {
                if (event->type() == QEvent::FocusIn)
                    focusedBy(m_rings[item->window()], item, static_cast<QFocusEvent *>(event)->reason());
                schedule(item->window());
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Ring {
        QPointer<QQuickItem> clipper; // cuts the ring where the control's views cut the control
        QPointer<QQuickItem> shape;
        QPointer<QQuickItem> target; // the item with the focus
        QPointer<QQuickItem> host; // what the ring goes round
        bool shown = false;
        qreal outset = kOutset;
        bool pending = false;
        bool watchingWindow = false;
        bool focusedBefore = false; // whether the window has had a control with the focus
        Qt::FocusReason reason = Qt::OtherFocusReason;
        QPointer<QQuickItem> reasonFor; // the item that reason brought the focus to
        QList<QMetaObject::Connection> watches;
    };

    Follower() { qApp->installEventFilter(this); }

    // The window's activation gives its focused item the focus again, for its own reason: the
    // reason the item had it for before stands.
    static void focusedBy(Ring &ring, QQuickItem *item, Qt::FocusReason reason)
    {
        if (reason == Qt::ActiveWindowFocusReason && ring.reasonFor == item)
            return;
        ring.reason = reason;
        ring.reasonFor = item;
    }

    void keyPressed(QQuickWindow *window, const QKeyEvent *key)
    {
        m_keyboard = true;
        const bool modifierOnly = key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control
            || key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta || key->key() == Qt::Key_AltGr;
        auto it = m_rings.find(window);
        if (modifierOnly || it == m_rings.end() || it->shown)
            return;
        it->shown = true;
        schedule(window);
    }

    bool shows(const QQuickItem *item, Qt::FocusReason reason) const
    {
        if (takesTyping(item))
            return true;
        switch (reason) {
        case Qt::MouseFocusReason:
            return false;
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            return true;
        default:
            return m_keyboard;
        }
    }

    void schedule(QQuickWindow *window)
    {
        Ring &ring = m_rings[window];
        if (std::exchange(ring.pending, true))
            return;
        if (!std::exchange(ring.watchingWindow, true)) {
            connect(window, &QObject::destroyed, this, [this, window] { m_rings.remove(window); });
            // Hidden, a window (the quit question is shown again and again) opens anew next time.
            connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
                if (visible)
                    return;
                Ring &ring = m_rings[window];
                ring.focusedBefore = false;
                ring.target = nullptr;
            });
        }
        QMetaObject::invokeMethod(
            this,
            [this, window = QPointer<QQuickWindow>(window)] {
                if (window)
                    update(window);
            },
            Qt::QueuedConnection);
    }

    void update(QQuickWindow *window)
    {
        Ring &ring = m_rings[window];
        ring.pending = false;
        QQuickItem *now = window->activeFocusItem();
        if (now && standsIn(now, window))
            now = nullptr;
        // Qt leaves the keys on a control that hides (a band that goes away while Tab is on its
        // button): unseen, it would still take them, and Space would press it. They go on to
        // the next control, as Tab would take them.
        if (now && !now->isVisible() && window->isVisible()) {
            QQuickItem *next = now->nextItemInFocusChain(true);
            if (next && next != now && next->isVisible()) {
                next->forceActiveFocus(Qt::OtherFocusReason);
                return; // the focus change schedules the next update
            }
        }
        if (now != ring.target) {
            ring.target = now;
            // A window that opens shows where its keys are, whatever opened it, unless a click
            // in it gave them.
            const bool opening = now && !std::exchange(ring.focusedBefore, true) && ring.reason != Qt::MouseFocusReason;
            ring.shown = now && (opening || shows(now, ring.reason));
            ring.host = now ? hostOf(now) : nullptr;
            ring.outset = now && takesTyping(now) ? kFieldOutset : kOutset;
            watch(window, ring);
        }
        place(window, ring);
    }

    // Every move of the control or of what holds it (a scrolled view, a page sliding in, a
    // pop-up scaled as it opens) moves the ring; a change of its parents watches the new ones.
    void watch(QQuickWindow *window, Ring &ring)
    {
        for (const QMetaObject::Connection &c : std::as_const(ring.watches))
            disconnect(c);
        ring.watches.clear();
        if (!ring.host)
            return;
        // The window is the connections' context: none fires once the window is being destroyed.
        auto moved = [this, window] { schedule(window); };
        auto rewatch = [this, window] {
            Ring &r = m_rings[window];
            r.target = nullptr; // found again, and watched anew, by the update
            schedule(window);
        };
        ring.watches << connect(ring.target.data(), &QObject::destroyed, window, moved);
        for (QQuickItem *item = ring.host; item && item != window->contentItem(); item = item->parentItem()) {
            ring.watches << connect(item, &QQuickItem::xChanged, window, moved)
                         << connect(item, &QQuickItem::yChanged, window, moved)
                         << connect(item, &QQuickItem::widthChanged, window, moved)
                         << connect(item, &QQuickItem::heightChanged, window, moved)
                         << connect(item, &QQuickItem::scaleChanged, window, moved)
                         << connect(item, &QQuickItem::rotationChanged, window, moved)
                         << connect(item, &QQuickItem::transformOriginChanged, window, moved)
                         << connect(item, &QQuickItem::visibleChanged, window, moved)
                         << connect(item, &QQuickItem::opacityChanged, window, moved)
                         << connect(item, &QQuickItem::parentChanged, window, rewatch)
                         << connect(item, &QObject::destroyed, window, rewatch);
        }
    }

    void place(QQuickWindow *window, Ring &ring)
    {
        QQuickItem *content = window->contentItem();
        const bool visible = ring.shown && ring.host && seen(ring.host);
        QRectF box;
        QRectF cut = content->boundingRect();
        if (visible) {
            box = ring.host->mapRectToItem(content, frameOf(ring.host))
                      .adjusted(-ring.outset, -ring.outset, ring.outset, ring.outset);
            for (QQuickItem *item = ring.host->parentItem(); item && item != content; item = item->parentItem()) {
                if (item->clip())
                    cut &= item->mapRectToItem(content, frameOf(item));
            }
        }
        if (!visible || !cut.intersects(box)) {
            if (ring.clipper)
                ring.clipper->setVisible(false);
            return;
        }
        if (!ring.clipper && !make(content, ring))
            return;
        ring.clipper->setPosition(cut.topLeft());
        ring.clipper->setSize(cut.size());
        ring.shape->setPosition(box.topLeft() - cut.topLeft());
        ring.shape->setSize(box.size());
        ring.shape->setProperty("radius", cornerOf(ring.host, ring.outset));
        ring.clipper->setVisible(true);
    }

    bool make(QQuickItem *content, Ring &ring)
    {
        // Goes with the engine, which the application ends before its own end.
        static QPointer<QQmlComponent> look;
        if (!look) {
            QQmlEngine *engine = &UiEngine::shared();
            look = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/Kestrune/app/FocusRing.qml")), engine);
            if (!look->isReady())
                DiagnosticLogger::error(QStringLiteral("App"), look->errorString());
        }
        auto *shape = look->isReady() ? qobject_cast<QQuickItem *>(look->create()) : nullptr;
        if (!shape)
            return false;
        auto *clipper = new QQuickItem(content);
        clipper->setObjectName(QStringLiteral("focusRingClip"));
        clipper->setClip(true);
        clipper->setZ(kRingZ);
        shape->setParent(clipper);
        shape->setParentItem(clipper);
        ring.clipper = clipper;
        ring.shape = shape;
        return true;
    }

    QHash<QQuickWindow *, Ring> m_rings;
    // Whether the last thing the user did was on the keyboard (at first: nothing yet, and a
    // window that opens by itself shows where its keys are).
    bool m_keyboard = true;
};

} // namespace

void install()
{
    Follower::instance();
}

void presented(QQuickWindow *window)
{
    if (window)
        Follower::instance().presented(window);
}

QQuickItem *ringed(QQuickWindow *window)
{
    return Follower::instance().ringed(window);
}

} // namespace kestrune::FocusRing
