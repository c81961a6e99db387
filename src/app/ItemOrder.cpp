#include "app/ItemOrder.h"

#include <QQmlEngine>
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
    std::stable_sort(items.begin(), items.end(),
        [descending](const auto &a, const auto &b) { return descending ? a.first > b.first : a.first < b.first; });
    for (qsizetype i = 1; i < items.size(); ++i)
        items[i].second->stackAfter(items[i - 1].second);
}

ItemOrder *ItemOrder::create(QQmlEngine *, QJSEngine *)
{
    auto *order = new ItemOrder;
    QQmlEngine::setObjectOwnership(order, QQmlEngine::JavaScriptOwnership);
    return order;
}

void ItemOrder::stack(QQuickItem *parent, const QString &marker, const QString &key, bool descending) const
{
    stackInOrder(parent, marker.toUtf8(), key.toUtf8(), descending);
}

} // namespace kestrune
