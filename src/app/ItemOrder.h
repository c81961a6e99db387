#pragma once

#include <QByteArray>
#include <QList>
#include <QQuickItem>
#include <utility>

namespace kestrune {

// Stacks the children of `parent` that have the property `marker` set in the order of their
// property `key`, an integer (the lowest first, or with `descending` the highest). A screen
// reader lists an item's children in their stacking order; a view that makes or reuses its
// children as they come into view does not make them in the order they show.
void stackInOrder(QQuickItem *parent, const QByteArray &marker, const QByteArray &key, bool descending);
// The same for `items`, siblings each with its key.
void stackInOrder(QList<std::pair<int, QQuickItem *>> items, bool descending);

} // namespace kestrune
