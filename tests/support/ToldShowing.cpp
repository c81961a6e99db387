/*
 * Keeps a record of how accessible elements were last said to show, so that a test can find those
 * whose record no longer matches the window. Events reach heard() through the listener member,
 * meet() fills the records by walking the tree, and wrong() walks it again to compare them with
 * the live state. The records are static because heard() is a plain callback without an object, so
 * construction and destruction both clear them.
 */
#include "support/ToldShowing.h"

#include <QMetaEnum>

namespace kestrune::test {

ToldShowing::ToldShowing()
    : m_listening(&ToldShowing::heard)
{
    s_copy.clear();
}

ToldShowing::~ToldShowing()
{
    s_copy.clear();
}

bool ToldShowing::shows(QAccessibleInterface *node)
{
    const QAccessible::State state = node->state();
    return !state.invisible && !state.offscreen;
}

void ToldShowing::learn(QAccessibleInterface *node)
{
    // An interface with no object behind it has no key to be kept under and is left out; learning
    // an element again replaces its record.
    if (QObject *object = node->object())
        s_copy.insert(object, {object, shows(node), shows(node)});
}

void ToldShowing::meet(QQuickWindow *window) const
{
    QList<QAccessibleInterface *> open {QAccessible::queryAccessibleInterface(window)};
    while (!open.isEmpty()) {
        QAccessibleInterface *node = open.takeLast();
        if (!node)
            continue;
        learn(node);
        for (int i = 0; i < node->childCount(); ++i)
            open.append(node->child(i));
    }
}

QStringList ToldShowing::wrong(QQuickWindow *window, const QList<QAccessible::Role> &roles) const
{
    QStringList found;
    QList<QAccessibleInterface *> open {QAccessible::queryAccessibleInterface(window)};
    while (!open.isEmpty()) {
        QAccessibleInterface *node = open.takeLast();
        if (!node)
            continue;
        for (int i = 0; i < node->childCount(); ++i)
            open.append(node->child(i));
        // The stored pointer turns null when its object is destroyed, so the record of a dead
        // element is not taken for that of a new one at the same address.
        const auto copy = s_copy.constFind(node->object());
        if (!roles.contains(node->role()) || copy == s_copy.constEnd() || copy->object != node->object())
            continue;
        // An element learnt while hidden and shown later has `showing` true but `visible` still
        // false: the copy says hidden, the window says shown, and it is reported.
        const bool copied = copy->showing && copy->visible;
        if (copied != shows(node))
            found.append(
                QStringLiteral("%1 %2: %3 in the copy")
                    .arg(QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role())),
                        node->text(QAccessible::Name), copied ? u"shows"_qs : u"hidden"_qs));
    }
    return found;
}

void ToldShowing::heard(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::ObjectCreated:
        if (QAccessibleInterface *made = event->accessibleInterface())
            learn(made);
        break;
    case QAccessible::ObjectShow:
    case QAccessible::ObjectHide:
        // One never met is learnt as it is when the reader meets it.
        if (auto copy = s_copy.find(event->object()); copy != s_copy.end() && copy->object == event->object())
            copy->showing = event->type() == QAccessible::ObjectShow;
        break;
    default:
        break;
    }
}

} // namespace kestrune::test
