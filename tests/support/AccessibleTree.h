#pragma once

#include <QAccessible>
#include <QMetaEnum>
#include <QQuickWindow>
#include <QStringList>

namespace kestrune::test {

// One node as a screen reader meets it: "<Role> '<name>'", then " checked" or " unchecked" for
// a checkable one and " (<description>)" when it has one.
inline QString accessibleNode(QAccessibleInterface *node)
{
    QString line = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role()))
        + QStringLiteral(" '") + node->text(QAccessible::Name) + u'\'';
    // Qt marks a button checkable only once a screen reader runs; its role says so before.
    const QAccessible::Role role = node->role();
    if (node->state().checkable || role == QAccessible::CheckBox || role == QAccessible::RadioButton)
        line += node->state().checked ? QStringLiteral(" checked") : QStringLiteral(" unchecked");
    if (const QString description = node->text(QAccessible::Description); !description.isEmpty())
        line += QStringLiteral(" (") + description + u')';
    return line;
}

// What a screen reader finds in `window`, walking its tree from the window down: each node that
// is not hidden from it, in the order it is read.
inline QStringList accessibleTree(QQuickWindow *window)
{
    QStringList found;
    const auto walk = [&found](auto &&self, QAccessibleInterface *node, int depth) -> void {
        if (!node || depth > 64)
            return;
        if (!node->state().invisible)
            found << accessibleNode(node);
        for (int i = 0; i < node->childCount(); ++i)
            self(self, node->child(i), depth + 1);
    };
    walk(walk, QAccessible::queryAccessibleInterface(window), 0);
    return found;
}

} // namespace kestrune::test
