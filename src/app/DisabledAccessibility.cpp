#include "app/DisabledAccessibility.h"

#include "core/DiagnosticLogger.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVersionNumber>

#include <optional>
#include <utility>

// Qt Quick's own accessible item is private Qt: its class and QQuickItemPrivate may change in any
// release, patch releases included. No public API gives the same: the Accessible attached type
// of Qt 6.4 has no state for "disabled", and an interface of our own would have to redo all of
// Qt Quick's (children, geometry, text, actions), as the one Qt Quick makes cannot be wrapped
// (Qt keeps one interface per object, the first made). So it is used only with the Qt it is
// built and tested against, 6.4 (CMakeLists.txt links the private module for that alone), and
// only when the Qt it runs with is the very one it was built with. Elsewhere Qt Quick's own
// interfaces stand: check what the newer Qt reports for a disabled field before widening this.
#if defined(KESTRUNE_QUICK_ACCESSIBLE_ITEM) && QT_VERSION >= QT_VERSION_CHECK(6, 4, 0)                                 \
    && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#define KESTRUNE_DISABLED_ACCESSIBILITY 1
#include <private/qaccessiblequickitem_p.h>
#include <private/qquickaccessibleattached_p.h>
#include <private/qquickitem_p.h>
#endif

namespace kestrune::DisabledAccessibility {

#ifdef KESTRUNE_DISABLED_ACCESSIBILITY

namespace {

// A part of a table (a cell, a column header, a row) shows while it and its table are shown,
// wherever the view has scrolled it and whatever size it has for now, as a control in a
// scrolled view of any toolkit does. Qt Quick calls an item outside its window's rectangle, or
// not yet given its size, neither showing nor visible, and tells a screen reader nothing when a
// view scrolls it in or lays it out; and a reader keeps what it learnt: the rows of a long table
// met out of view or made before their height stayed out of its reading once they showed, and
// it found no cell under the table on screen nor the words its cells showed.
void showAsTablePart(const QQuickItem *item, QAccessible::Role role, QAccessible::State &state)
{
    if (role != QAccessible::Cell && role != QAccessible::ColumnHeader && role != QAccessible::Row)
        return;
    state.offscreen = false;
    state.invisible
        = !item->isVisible() || qFuzzyIsNull(item->opacity()) || !item->window() || !item->window()->isVisible();
}

// Qt's own interface for a text or a row a view marks as a table's part (see showAsTablePart).
class QuickTablePart final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        showAsTablePart(item(), role(), state);
        return state;
    }
};

bool isClick(const QString &action)
{
    return action == QAccessibleActionInterface::pressAction() || action == QAccessibleActionInterface::toggleAction();
}

// A reader's press (or toggle) does what a click does. Qt 6.4 gives a Qt Quick control no press
// of its own: a button's press did nothing, and a switch's or a box's only flipped what it shows,
// behind the back of the view that saves on its toggled or clicked signal. Space is the click of
// a control with the keys: it turns a switch or a box and then clicks, as the pointer does, and
// opens a drop-down. A view's own handler for the action (Accessible.onPressAction) comes first.
void doAsAClick(QQuickItem *item, const QString &action)
{
    if (QQuickAccessibleAttached *attached = QQuickAccessibleAttached::attachedProperties(item))
        if (attached->doAction(action))
            return;
    if (!item->isEnabled() || !item->isVisible())
        return;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(item, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(item, &release);
}

// Press first: the action a reader takes by default.
QStringList withPress(QStringList names)
{
    if (!names.contains(QAccessibleActionInterface::pressAction()))
        names.prepend(QAccessibleActionInterface::pressAction());
    return names;
}

// Qt's own interface for an item, with the state its item's enabled flag gives, a masked field's
// name and mask, and a button's press.
class QuickItem final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QStringList actionNames() const override
    {
        if (object()->inherits("QQuickAbstractButton"))
            return withPress(QAccessibleQuickItem::actionNames());
        return QAccessibleQuickItem::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (isClick(action) && object()->inherits("QQuickAbstractButton"))
            doAsAClick(item(), action);
        else
            QAccessibleQuickItem::doAction(action);
    }

    // What a field that hides its text shows instead (its echo mode is other than Normal).
    std::optional<QString> mask() const
    {
        if (!object()->inherits("QQuickTextInput"))
            return std::nullopt;
        const QVariant echo = object()->property("echoMode");
        if (!echo.isValid() || echo.toInt() == 0)
            return std::nullopt;
        return object()->property("displayText").toString();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        showAsTablePart(item(), role(), state);
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
            state.editable = false;
            // Without it the bridge calls a text field editable whatever the state says.
            if (role() == QAccessible::EditableText)
                state.readOnly = true;
        } else if (role() == QAccessible::EditableText && item()->property("readOnly").toBool()) {
            // A field that takes the keys but not typing (the message field while a call waits).
            state.editable = false;
            state.readOnly = true;
        }
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        // A masked field gives a reader what it shows, its mask, as a password field of any
        // toolkit does: Qt 6.4 gives the text typed, and its text interface (a reader's review,
        // its "say current line") reads this value, so a key was read aloud.
        if (type == QAccessible::Value)
            if (const std::optional<QString> shown = mask())
                return *shown;
        QString text = QAccessibleQuickItem::text(type);
        // Qt 6.4 hides a masked field's name while a screen reader runs, along with its text:
        // the field is then named by its label, the `label` the view gives it besides its
        // name, as any field is named by the words beside it, never by its prompt.
        if (type == QAccessible::Name && text.isEmpty() && role() == QAccessible::EditableText && state().passwordEdit)
            text = object()->property("label").toString();
        return text;
    }

    // Where a character shows, on the screen. Qt 6.4 gives an empty rectangle for every one: a
    // reader reviewing the screen then finds no line of the text where it shows, and says the
    // field's name or "blank" there instead.
    QRect characterRect(int offset) const override
    {
        QQuickItem *shown = item();
        if (!shown->window() || !(shown->inherits("QQuickTextEdit") || shown->inherits("QQuickTextInput")))
            return QAccessibleQuickItem::characterRect(offset);
        const auto caretAt = [shown](int at) {
            QRectF caret;
            QMetaObject::invokeMethod(shown, "positionToRectangle", Q_RETURN_ARG(QRectF, caret), Q_ARG(int, at));
            return caret;
        };
        QRectF character = caretAt(offset);
        // From its own caret to the next one on the same line; a line's last keeps the caret's.
        const QRectF next = caretAt(offset + 1);
        if (qFuzzyCompare(next.top() + 1, character.top() + 1) && next.left() > character.left())
            character.setRight(next.left());
        const QRectF inScene = shown->mapRectToScene(character);
        return QRect(shown->window()->mapToGlobal(inScene.topLeft().toPoint()), inScene.size().toSize());
    }
};

// A drop-down, named by its label, says its current choice as its value and its text, as a
// widget combo box does: Qt Quick's own gives only a name and an action, so a screen reader could
// not say what is chosen. The text interface of Qt Quick's item reads the value.
class QuickComboBox final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return object()->property("displayText").toString();
        return QAccessibleQuickItem::text(type);
    }

    QStringList actionNames() const override { return withPress(QAccessibleQuickItem::actionNames()); }

    void doAction(const QString &action) override
    {
        if (isClick(action))
            doAsAClick(item(), action);
        else
            QAccessibleQuickItem::doAction(action);
    }

protected:
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleQuickItem::interface_cast(type);
    }
};

// A text that the keys stop at and that opens something when pressed, marked a link by its
// view: Qt Quick's own calls every text static, so a screen reader would say "label" at a
// control the keyboard stops at, and offer nothing to press.
class QuickLink final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::Role role() const override { return QAccessible::Link; }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        state.focusable = item()->activeFocusOnTab() && item()->isEnabled();
        state.focused = item()->hasActiveFocus();
        state.linked = true;
        return state;
    }
};

bool markedLink(QObject *object)
{
    const QVariant role = QQuickAccessibleAttached::property(object, "role");
    return role.isValid() && role.toInt() == QAccessible::Link;
}

// Makes the interface of an item that takes part in accessibility, as Qt Quick's factory does,
// for the kinds of item a user types into, presses or chooses from.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (!object || !object->isQuickItemType())
        return nullptr;
    const bool comboBox = object->inherits("QQuickComboBox");
    // A text or a row is asked for its interface as it becomes accessible, before its view
    // gives it its role: whether it is a table's part is seen when its state is asked for.
    if (object->inherits("QQuickText") || object->inherits("kestrune::TableRowItem")) {
        auto *item = static_cast<QQuickItem *>(object);
        if (!QQuickItemPrivate::get(item)->isAccessible)
            return nullptr;
        if (markedLink(object))
            return new QuickLink(item);
        return new QuickTablePart(item);
    }
    if (!comboBox && !object->inherits("QQuickTextEdit") && !object->inherits("QQuickTextInput")
        && !object->inherits("QQuickAbstractButton"))
        return nullptr;
    auto *item = static_cast<QQuickItem *>(object);
    if (!QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    if (comboBox)
        return new QuickComboBox(item);
    return new QuickItem(item);
}

} // namespace

void install()
{
    // Built against one Qt's private classes, it is safe only with that same Qt.
    static const bool sameQt
        = QLibraryInfo::version() == QVersionNumber(QT_VERSION_MAJOR, QT_VERSION_MINOR, QT_VERSION_PATCH);
    if (!sameQt) {
        static bool told = false;
        if (!std::exchange(told, true))
            DiagnosticLogger::warn(QStringLiteral("App"),
                QStringLiteral("Accessibility: built with Qt " QT_VERSION_STR ", running with Qt ")
                    + QLibraryInfo::version().toString() + QStringLiteral("; disabled controls read as enabled"));
        return;
    }
    // Qt asks for an object's interface class by class, from its most derived, and at each class
    // asks the most recently installed factory first. This one answers at the item's own class;
    // Qt Quick's answers at QQuickItem, further up, so this one wins whenever it is installed.
    // Qt keeps an object's interface once made: installed before the first view's items are
    // asked for theirs. Qt keeps a factory once however often it is installed.
    QAccessible::installFactory(factory);
}

#else

void install() { }

#endif

} // namespace kestrune::DisabledAccessibility
