#include "app/Outcomes.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrune {

namespace {

// How many controls either side of the one with the keys are kept: enough to step past a row
// that goes with its few controls.
constexpr int kNeighbours = 6;
const char *const kNoticeName = "outcomeNotice";

QList<QPointer<QQuickItem>> chain(QQuickItem *from, bool forward)
{
    QList<QPointer<QQuickItem>> found;
    QQuickItem *item = from;
    while (found.size() < kNeighbours) {
        item = item->nextItemInFocusChain(forward);
        if (!item || item == from || found.contains(item))
            break;
        found.append(item);
    }
    return found;
}

// The first control inside `scope` that takes the keys, or null.
QQuickItem *firstControlIn(QQuickItem *scope, const QQuickWindow *window)
{
    QQuickItem *item = scope;
    for (int steps = 0; steps < 2000; ++steps) {
        item = item->nextItemInFocusChain(true);
        if (!item || item == scope)
            return nullptr;
        if (scope->isAncestorOf(item) && Outcomes::takesKeys(item, window))
            return item;
    }
    return nullptr;
}

} // namespace

KeysPlace::KeysPlace(QQuickItem *control, QObject *parent)
    : QObject(parent)
    , m_window(control ? control->window() : nullptr)
    , m_control(control)
{
    if (!control || !m_window)
        return;
    m_after = chain(control, true);
    m_before = chain(control, false);
    for (QQuickItem *item = control->parentItem(); item && item != m_window->contentItem(); item = item->parentItem())
        m_around.append(item);
}

QQuickItem *KeysPlace::control() const
{
    return m_control;
}

QQuickItem *KeysPlace::landing() const
{
    if (!m_window)
        return nullptr;
    // The control itself, on the Tab chain or not (a list, a block of an answer): it had them.
    if (Outcomes::shown(m_control, m_window) && m_control->isEnabled())
        return m_control;
    // Part by part outwards from the control: the nearest control after it, then before it,
    // within that part, else the part's first control, so that the keys stay in the list the
    // control was in rather than cross to a pane beside it.
    for (const QPointer<QQuickItem> &scope : m_around) {
        if (!scope || scope->window() != m_window || !scope->isVisible())
            continue;
        for (const auto *side : {&m_after, &m_before}) {
            for (const QPointer<QQuickItem> &item : *side) {
                if (item && scope->isAncestorOf(item) && Outcomes::takesKeys(item, m_window))
                    return item;
            }
        }
        if (QQuickItem *first = firstControlIn(scope, m_window))
            return first;
    }
    return firstControlIn(m_window->contentItem(), m_window);
}

QQuickItem *KeysPlace::restore(int reason, bool always)
{
    if (!m_window)
        return nullptr;
    QQuickItem *now = m_window->activeFocusItem();
    if (!always && now && now != m_window->contentItem() && Outcomes::takesKeys(now, m_window))
        return now;
    QQuickItem *to = landing();
    if (to)
        to->forceActiveFocus(Qt::FocusReason(reason));
    return to;
}

Outcomes *Outcomes::create(QQmlEngine *, QJSEngine *)
{
    auto *outcomes = new Outcomes;
    QQmlEngine::setObjectOwnership(outcomes, QQmlEngine::JavaScriptOwnership);
    return outcomes;
}

bool Outcomes::shown(const QQuickItem *item, const QQuickWindow *window)
{
    if (!item || !window || item->window() != window || !item->isVisible())
        return false;
    // An item taken out of the scene (a row being dropped) still says it is visible.
    const QQuickItem *top = item;
    while (top->parentItem())
        top = top->parentItem();
    return top == window->contentItem();
}

bool Outcomes::takesKeys(const QQuickItem *item, const QQuickWindow *window)
{
    return shown(item, window) && item->isEnabled() && item->activeFocusOnTab();
}

QQuickItem *Outcomes::notice(QQuickWindow *window, QQuickItem *context, bool make)
{
    if (!window)
        return nullptr;
    // A view may place it where it wants it (the chat's, beside the banners it says).
    QQuickItem *content = window->contentItem();
    QList<QQuickItem *> items {content};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeFirst();
        if (item->objectName() == QLatin1String(kNoticeName))
            return item;
        items += item->childItems();
    }
    QQmlEngine *engine = context ? qmlEngine(context) : nullptr;
    if (!make || !engine)
        return nullptr;
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Kestrune/app/SpokenNotice.qml")));
    auto *item = qobject_cast<QQuickItem *>(component.beginCreate(engine->rootContext()));
    if (!item) {
        qWarning("The outcome notification could not be made: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    item->setObjectName(QLatin1String(kNoticeName));
    item->setParent(content);
    item->setParentItem(content);
    component.completeCreate();
    return item;
}

void Outcomes::say(QQuickItem *from, const QString &words)
{
    if (words.isEmpty() || !from)
        return;
    if (QQuickItem *item = notice(from->window(), from, true))
        QMetaObject::invokeMethod(item, "say", Q_ARG(QVariant, words));
}

KeysPlace *Outcomes::remember(QQuickItem *control)
{
    auto *place = new KeysPlace(control);
    QQmlEngine::setObjectOwnership(place, QQmlEngine::JavaScriptOwnership);
    return place;
}

void Outcomes::tell(KeysPlace *place, QQuickItem *from, const QString &words)
{
    QQuickItem *landed = place ? place->restore(Qt::OtherFocusReason) : nullptr;
    say(landed ? landed : from, words);
}

} // namespace kestrune
