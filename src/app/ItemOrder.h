#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// Stacks the children of `parent` that have the property `marker` set in the order of their
// property `key`, an integer (the lowest first, or with `descending` the highest). A screen
// reader lists an item's children in their stacking order; a view that makes or reuses its
// children as they come into view does not make them in the order they show.
void stackInOrder(QQuickItem *parent, const QByteArray &marker, const QByteArray &key, bool descending);

// The same, for QML.
class ItemOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static ItemOrder *create(QQmlEngine *, QJSEngine *);
    Q_INVOKABLE void stack(QQuickItem *parent, const QString &marker, const QString &key, bool descending) const;

private:
    ItemOrder() = default;
};

} // namespace kestrune
