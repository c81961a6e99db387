#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <utility>

class QQmlComponent;

namespace kestrune::test {

// Loads one QML view by its qrc: path on the shared engine, with its view model as an initial
// property, into a window drawn offscreen by the software scene graph. Any QML warning met
// while the fixture lives fails the test (checked when it is destroyed, or by noWarnings()).
// Finds items by objectName in the view and in the windows it opened, drives them with QTest
// and saves PNGs under <build>/test-output/<test program>/. Needs a QApplication (QTEST_MAIN).
class ViewFixture {
public:
    ViewFixture();
    ~ViewFixture();
    ViewFixture(const ViewFixture &) = delete;
    ViewFixture &operator=(const ViewFixture &) = delete;

    // The root object: a window, or an item placed in a window of its own sized to it.
    // Null (and a recorded warning) when the view does not load.
    QObject *load(const QString &qrcPath, const QVariantMap &initialProperties = {});
    // The same for QML text written in the test.
    QObject *loadInline(const QByteArray &qml, const QVariantMap &initialProperties = {});
    QQuickWindow *window() const { return m_window; }

    // The first object with this objectName in the view and the windows it opened (or only
    // within `scope`), looking through both object children and visual children, so that
    // Repeater delegates and window contents are found.
    QObject *findObject(const QString &objectName, QObject *scope = nullptr) const;
    QQuickItem *find(const QString &objectName, QObject *scope = nullptr) const;
    QQuickWindow *findWindow(const QString &objectName) const;
    QString text(const QString &objectName, QObject *scope = nullptr) const;

    // Clicks the middle of a visible item in its own window; false when not clickable.
    bool click(QQuickItem *item);
    bool click(const QString &objectName) { return click(find(objectName)); }
    // Takes the item's accessibility action (QAccessibleActionInterface's press, toggle...), as
    // a screen reader does; false when the item offers none of that name.
    static bool doAction(QQuickItem *item, const QString &action);
    // Turns the mouse wheel over the middle of an item, `notches` clicks up (down when negative),
    // each once the item has stopped moving from the click before.
    void wheel(QQuickItem *item, int notches);
    // The visible items of `window` that reach outside it, as "objectName (x, y w x h)", and
    // an empty list when the window holds all of its content.
    static QStringList itemsOutside(QQuickWindow *window);
    // Types text into the item with the focus, one key at a time.
    void typeText(QQuickWindow *window, const QString &text);
    // Renders the window (the view's own by default) and saves it as <name>.png; its path.
    QString grab(const QString &name, QQuickWindow *window = nullptr);
    // Whether the item has the keyboard focus and the window's focus ring goes round it (the
    // ring shows for focus given as from the keyboard; it is placed once the focus change is
    // through, so wait for it).
    static bool showsKeyboardFocus(const QQuickItem *item);

    // Outside text read as markup in the shown windows (see PlainTextRule.h); also checked, as
    // a warning, when the fixture is destroyed.
    static QStringList plainTextFaults();

    QStringList warnings() const { return m_warnings; }
    // Hands the warnings met so far to a test that expects them.
    QStringList takeWarnings() { return std::exchange(m_warnings, {}); }
    bool noWarnings() const { return m_warnings.isEmpty(); }

    // Switches the application palette between a light and a dark desktop scheme.
    static void usePalette(bool dark);

private:
    QObject *create(QQmlComponent &component, const QVariantMap &initialProperties);
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QPointer<QObject> m_root;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<QQuickWindow> m_ownWindow;
    QStringList m_warnings;
    QMetaObject::Connection m_engineWarnings;
    ViewFixture *m_outer = nullptr;
};

} // namespace kestrune::test
