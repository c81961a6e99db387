/*
 * Reorders sibling items by an integer key, changing their stacking and not their positions.
 */
#include "app/ItemOrder.h"

#include <algorithm>

namespace kestrune {

void stackInOrder(QQuickItem *parent, const QByteArray &marker, const QByteArray &key, bool descending)
{
    if (!parent)
        return;
    QList<std::pair<int, QQuickItem *>> items;
    for (QQuickItem *child : parent->childItems()) {
        if (child->property(marker.constData()).toBool())
            items.append({child->property(key.constData()).toInt(), child});
    }
    stackInOrder(std::move(items), descending);
}

void stackInOrder(QList<std::pair<int, QQuickItem *>> items, bool descending)
{
    // The sort is stable, so items with equal keys keep the order they came in.
    std::stable_sort(items.begin(), items.end(),
        [descending](const auto &a, const auto &b) { return descending ? a.first > b.first : a.first < b.first; });
    // Sorted a, b, c: b goes after a, then c after b.
    for (qsizetype i = 1; i < items.size(); ++i)
        items[i].second->stackAfter(items[i - 1].second);
}

} // namespace kestrune
