#include "app/DisabledAccessibility.h"

#include <QAccessible>
#include <QQuickItem>
#include <private/qaccessiblequickitem_p.h>
#include <private/qquickitem_p.h>

namespace kestrune::DisabledAccessibility {

namespace {

// Qt's own interface for an item, with the state its item's enabled flag gives.
class QuickItem final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
            state.editable = false;
            // Without it the bridge calls a text field editable whatever the state says.
            if (role() == QAccessible::EditableText)
                state.readOnly = true;
        }
        return state;
    }
};

// Qt's factory makes the interface of an item when the item takes part in accessibility; this
// one makes it first, for the kinds of item a user types into or presses.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (!object || !object->isQuickItemType())
        return nullptr;
    if (!object->inherits("QQuickTextEdit") && !object->inherits("QQuickTextInput")
        && !object->inherits("QQuickAbstractButton"))
        return nullptr;
    auto *item = static_cast<QQuickItem *>(object);
    if (!QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new QuickItem(item);
}

} // namespace

void install()
{
    // Qt keeps a factory once however often it is installed, and asks factories in the order
    // installed: this one must come before Qt Quick's, which is installed as a view first
    // imports Qt Quick.
    QAccessible::installFactory(factory);
}

} // namespace kestrune::DisabledAccessibility
