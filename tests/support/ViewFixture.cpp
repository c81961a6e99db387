/*
 * Loads a QML view with the shared engine, shows it in a real window and gives tests ways to find,
 * press, scroll, measure and photograph its items. load() and loadInline() both end in create(),
 * which sets the root and the window that lookups and grabs start from. Warnings gather from the
 * engine's signal and from a message handler that nested fixtures share through g_active and
 * g_previous. The destructor adds the plain text check, takes the view down and fails a test that
 * left warnings, so nested fixtures must go in the reverse order of their making.
 */
#include "support/ViewFixture.h"

#include "app/FocusRing.h"
#include "app/UiEngine.h"
#include "support/PlainTextRule.h"

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSGRendererInterface>
#include <QSet>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>

// A statically linked QML plugin has to be referenced by name, or the linker may leave it out and
// imports of its module fail.
Q_IMPORT_QML_PLUGIN(KestrunePlugin)

namespace kestrune::test {

namespace {

// Null when no fixture is alive; messageHandler() then collects nothing and only passes messages
// on.
ViewFixture *g_active = nullptr;
QtMessageHandler g_previous = nullptr;

bool isQmlMessage(const QMessageLogContext &context, const QString &message)
{
    const QByteArray category(context.category ? context.category : "");
    // The text is looked at as well as the category: a warning of another category that names a
    // "qrc:/" file still counts.
    return category == "qml" || category == "js" || category.startsWith("qt.qml") || category.startsWith("qt.quick")
        || message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String("QML "));
}

} // namespace

ViewFixture::ViewFixture()
{
    // The graphics API must be chosen before the first Quick window is made, so the first fixture
    // does it, once for the process.
    static const bool softwareGraphics = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(softwareGraphics);
    // Fixtures may nest (a second view of the same test): the newest collects the warnings,
    // and the handler from before the first is the one every message goes on to.
    m_outer = g_active;
    g_active = this;
    if (!m_outer)
        g_previous = qInstallMessageHandler(&ViewFixture::messageHandler);
    // The lambda holds `this` and has no context object that would end the connection, so the
    // handle is kept for the destructor to cut it.
    m_engineWarnings
        = QObject::connect(&UiEngine::shared(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
              for (const QQmlError &error : errors) {
                  if (!m_warnings.contains(error.toString()))
                      m_warnings.append(error.toString());
              }
          });
}

ViewFixture::~ViewFixture()
{
    // From here on warnings come in only through the message handler, which stays until the view's
    // objects are gone.
    QObject::disconnect(m_engineWarnings);
    // Done before the view is deleted, as the check goes over the windows being shown.
    if (m_root)
        m_warnings.append(plainTextFaults());
    // The root goes before the window it may have been put into. When the root is itself a window,
    // m_ownWindow is empty and reset() does nothing.
    delete m_root.data();
    m_ownWindow.reset();
    // Deferred deletions of the view's objects may still speak.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The enclosing fixture collects again; only the outermost one takes the handler out.
    g_active = m_outer;
    if (!m_outer)
        qInstallMessageHandler(g_previous);
    // A test that has failed already just gets the warnings printed; one that passed up to here is
    // failed by them.
    if (!m_warnings.isEmpty() && QTest::currentTestFailed())
        fprintf(stderr, "QML warnings:\n%s\n", qPrintable(m_warnings.join(QLatin1Char('\n'))));
    else if (!m_warnings.isEmpty())
        QTest::qVerify(false, "noWarnings()", qPrintable(m_warnings.join(QLatin1Char('\n'))), __FILE__, __LINE__);
}

void ViewFixture::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The engine reports its warnings both by signal and on the console: keep one of each.
    if (g_active && type != QtDebugMsg && type != QtInfoMsg && isQmlMessage(context, message)
        && !g_active->m_warnings.contains(message))
        g_active->m_warnings.append(message);
    if (g_previous)
        g_previous(type, context, message);
}

QStringList ViewFixture::plainTextFaults()
{
    // Qualified because the plain name would find this member, which takes no arguments, and not
    // the free function.
    return kestrune::test::plainTextFaults(shownQuickWindows());
}

QObject *ViewFixture::load(const QString &qrcPath, const QVariantMap &initialProperties)
{
    QQmlComponent component(&UiEngine::shared(), QUrl(qrcPath));
    return create(component, initialProperties);
}

QObject *ViewFixture::loadInline(const QByteArray &qml, const QVariantMap &initialProperties)
{
    QQmlComponent component(&UiEngine::shared());
    // The made-up address gives relative names in the text a base, and puts "qrc:/" in its
    // messages, by which isQmlMessage() knows them.
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Inline.qml")));
    return create(component, initialProperties);
}

QObject *ViewFixture::create(QQmlComponent &component, const QVariantMap &initialProperties)
{
    // A component that does not load is kept as a warning too, so the test fails at the end even
    // if it ignores the null result.
    if (component.isError()) {
        m_warnings.append(component.errorString());
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(initialProperties);
    if (!object) {
        m_warnings.append(component.errorString());
        return nullptr;
    }
    m_root = object;
    // A root window is used as it is, an item gets a window made for it, and an object that is
    // neither stays without one and is not shown.
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        m_window = window;
    } else if (auto *item = qobject_cast<QQuickItem *>(object)) {
        m_ownWindow = std::make_unique<QQuickWindow>();
        m_window = m_ownWindow.get();
        item->setParentItem(m_window->contentItem());
        // The window follows the item's size but keeps at least one pixel each way: an item of 0 x
        // 40.5 gives a window of 1 x 40.
        const auto fit
            = [item, window = m_window] { window->resize(qMax(1, int(item->width())), qMax(1, int(item->height()))); };
        QObject::connect(item, &QQuickItem::widthChanged, m_window, fit);
        QObject::connect(item, &QQuickItem::heightChanged, m_window, fit);
        fit();
    }
    if (m_window) {
        m_window->show();
        // Runs the event loop until the window is on screen. A window that never gets there adds a
        // warning, and the object is still returned.
        if (!QTest::qWaitForWindowExposed(m_window))
            m_warnings.append(QStringLiteral("the view's window was never exposed"));
    }
    return object;
}

QObject *ViewFixture::findObject(const QString &objectName, QObject *scope) const
{
    QObject *start = scope ? scope : m_root.data();
    if (!start)
        return nullptr;
    QSet<QObject *> seen;
    QList<QObject *> queue {start};
    // An unscoped search starts from the window's content item too, for items that are in the
    // window but not below the root.
    if (!scope && m_window)
        queue.append(m_window->contentItem());
    while (!queue.isEmpty()) { // breadth first: the nearest match wins
        QObject *object = queue.takeFirst();
        if (!object || seen.contains(object))
            continue;
        // An object can be both a child and a visual child, and so be queued twice; the set keeps
        // it from being searched again.
        seen.insert(object);
        if (object->objectName() == objectName)
            return object;
        queue.append(object->children());
        // An item's visual parent need not be its QObject parent, as with the item create() puts
        // into a window, so both kinds of children are followed.
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems())
                queue.append(child);
        }
        if (auto *window = qobject_cast<QQuickWindow *>(object))
            queue.append(window->contentItem());
    }
    return nullptr;
}

QQuickItem *ViewFixture::find(const QString &objectName, QObject *scope) const
{
    // Null as well when the nearest object of that name is not an item, even if an item of the
    // same name lies deeper.
    return qobject_cast<QQuickItem *>(findObject(objectName, scope));
}

QString ViewFixture::text(const QString &objectName, QObject *scope) const
{
    QObject *object = findObject(objectName, scope);
    // A missing object and one without a `text` property both give an empty string, so an empty
    // result does not prove that the object is there.
    return object ? object->property("text").toString() : QString();
}

QQuickWindow *ViewFixture::findWindow(const QString &objectName) const
{
    return qobject_cast<QQuickWindow *>(findObject(objectName));
}

bool ViewFixture::click(QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->window())
        return false;
    QQuickWindow *window = item->window();
    // An item of 40 x 20 at (100, 50) in the scene is clicked at (120, 60). The click goes to the
    // window, so an item lying on top at that point gets it instead.
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    return true;
}

bool ViewFixture::doAction(QQuickItem *item, const QString &action)
{
    QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    QAccessibleActionInterface *actions = accessible ? accessible->actionInterface() : nullptr;
    // False means that the item is null, has no accessible actions or does not offer this one;
    // true means that the action was asked for, not what came of it.
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

void ViewFixture::wheel(QQuickItem *item, int notches)
{
    if (!item || !item->window())
        return;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = item->window()->mapToGlobal(centre);
    // An item without a `moving` property reads as still, so the wait below passes at once. One
    // that still moves after five seconds ends the turning early.
    for (int i = 0; i < qAbs(notches); ++i) {
        // Qt counts 120 for one notch, positive when turned away from the user: -3 notches send
        // three events of -120 each.
        QWheelEvent event(centre, global, QPoint(), QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        // A list reads the wheel's speed from the events' times: clicks a moment apart.
        static ulong stamp = 0;
        // Static, so that the times go on rising from one call to the next: 200, 400, 600 and so
        // on.
        stamp += 200;
        event.setTimestamp(stamp);
        QCoreApplication::sendEvent(item->window(), &event);
        // One click at a time, as a hand turns it: a flickable ends each click's movement first.
        if (!QTest::qWaitFor([item] { return !item->property("moving").toBool(); }, 5000))
            return;
    }
}

QStringList ViewFixture::itemsOutside(QQuickWindow *window)
{
    QStringList outside;
    const QRectF bounds(QPointF(0, 0), window->size());
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        // Children of an invisible item are not drawn either, so the whole branch is passed over.
        if (!item->isVisible())
            return;
        // Compared in scene coordinates, whatever the nesting. In a window 800 wide, an item whose
        // right edge is at 800.4 passes and one at 800.6 is listed.
        const QRectF rect = item->mapRectToScene(QRectF(QPointF(0, 0), item->size()));
        // Half a pixel of slack for rounding; items without a size draw nothing.
        if (rect.width() > 0 && rect.height() > 0 && !bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) {
            outside.append(QStringLiteral("%1 %2 (%3, %4 %5 x %6)")
                               .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName())
                               .arg(rect.x())
                               .arg(rect.y())
                               .arg(rect.width())
                               .arg(rect.height()));
        }
        // A clipping item hides what its children draw outside it.
        if (!item->clip())
            for (QQuickItem *child : item->childItems())
                visit(child);
    };
    visit(window->contentItem());
    return outside;
}

void ViewFixture::typeText(QQuickWindow *window, const QString &text)
{
    // For Latin-1 text only: each character is sent as a key click of its own after toLatin1(),
    // which has no value for others.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

bool ViewFixture::showsKeyboardFocus(const QQuickItem *item)
{
    // Having the focus is not enough: the window's focus ring must be on this very item too.
    return item && item->hasActiveFocus() && item->window() && FocusRing::ringed(item->window()) == item;
}

QString ViewFixture::grab(const QString &name, QQuickWindow *window)
{
    QQuickWindow *target = window ? window : m_window.data();
    if (!target)
        return {};
    // The folder is named after the test program, so two programs can use the same picture name;
    // within one program a later grab replaces the earlier.
    const QString folder = QStringLiteral(KESTRUNE_TEST_OUTPUT_DIR "/") + QCoreApplication::applicationName();
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    target->grabWindow().save(path);
    return path;
}

void ViewFixture::usePalette(bool dark)
{
    // setColor() without a colour group sets the active, inactive and disabled groups alike, so
    // these colours do not tell disabled text from enabled.
    QPalette palette;
    if (dark) {
        palette.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2e));
        palette.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf3));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x21));
        palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x38));
        palette.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf3));
        palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x40));
        palette.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf3));
        palette.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xfd));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x40));
        palette.setColor(QPalette::ToolTipText, QColor(0xf0, 0xf0, 0xf3));
        palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x5c));
        palette.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x24));
        palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x56));
    } else {
        palette.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf7));
        palette.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::AlternateBase, QColor(0xee, 0xee, 0xf0));
        palette.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
        palette.setColor(QPalette::Button, QColor(0xe6, 0xe6, 0xea));
        palette.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
        palette.setColor(QPalette::Highlight, QColor(0x0a, 0x6c, 0xe0));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xf0));
        palette.setColor(QPalette::ToolTipText, QColor(0x1d, 0x1d, 0x1f));
        palette.setColor(QPalette::Mid, QColor(0xb8, 0xb8, 0xbe));
        palette.setColor(QPalette::Dark, QColor(0x90, 0x90, 0x96));
        palette.setColor(QPalette::Light, Qt::white);
    }
    // Holds for the whole application and is not undone by the fixture: views loaded later get it
    // too, until another palette is set.
    QGuiApplication::setPalette(palette);
}

} // namespace kestrune::test
