#include "app/AccessibilityTeardown.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVersionNumber>

// The item's accessibility flag is private Qt (see DisabledAccessibility.cpp for why it is used
// only with the very Qt it is built against).
#if defined(KESTRUNE_QUICK_ACCESSIBLE_ITEM) && QT_VERSION >= QT_VERSION_CHECK(6, 4, 0)                                 \
    && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#define KESTRUNE_ACCESSIBILITY_TEARDOWN 1
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <private/qquickitem_p.h>
#endif

namespace kestrune::AccessibilityTeardown {

#ifdef KESTRUNE_ACCESSIBILITY_TEARDOWN

namespace {

bool sameQt()
{
    static const bool same
        = QLibraryInfo::version() == QVersionNumber(QT_VERSION_MAJOR, QT_VERSION_MINOR, QT_VERSION_PATCH);
    return same;
}

// Items are owned by one object and drawn under another: both trees are walked.
void silence(QQuickItem *item)
{
    QQuickItemPrivate::get(item)->isAccessible = false;
    const QList<QQuickItem *> drawn = item->childItems();
    for (QQuickItem *child : drawn)
        silence(child);
}

class DeletionWatch final : public QObject {
public:
    // A child of the application, gone with it.
    DeletionWatch()
        : QObject(qApp)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete)
            withdraw(watched);
        return false;
    }
};

// What an item of a window nobody sees reports reaches no reader: a window being built before
// it shows, or closed and on its way out. The reader meets the window's controls when it shows.
bool unseen(QAccessibleEvent *event)
{
    auto *item = qobject_cast<QQuickItem *>(event->object());
    if (!item)
        return false;
    QQuickWindow *window = item->window();
    return !window || !window->isVisible();
}

void relay(QAccessibleEvent *event)
{
    if (unseen(event))
        return;
    if (QPlatformIntegration *platform = QGuiApplicationPrivate::platformIntegration())
        if (QPlatformAccessibility *accessibility = platform->accessibility())
            accessibility->notifyAccessibilityUpdate(event);
}

} // namespace

void withdraw(QObject *root)
{
    if (!root || !sameQt())
        return;
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        silence(window->contentItem());
    if (auto *item = qobject_cast<QQuickItem *>(root))
        silence(item);
    const QList<QQuickItem *> owned = root->findChildren<QQuickItem *>();
    for (QQuickItem *item : owned)
        silence(item);
}

void install()
{
    // Once for the application, as the filter it installs.
    static auto *watch = sameQt() ? new DeletionWatch : nullptr;
    static const bool relaying = watch && !QAccessible::installUpdateHandler(relay);
    Q_UNUSED(relaying);
}

#else

void withdraw(QObject *) { }
void install() { }

#endif

} // namespace kestrune::AccessibilityTeardown
