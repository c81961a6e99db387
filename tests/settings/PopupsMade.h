#pragma once

#include <QObject>
#include <QStringList>

namespace kestrune::test {

// The dialogs, sheets and menus that exist under `root`, shown or not, as "ClassName objectName":
// one made while hidden is still in a screen reader's tree.
inline QStringList popupsMade(const QObject *root)
{
    QStringList made;
    if (!root)
        return made;
    const QList<QObject *> all = root->findChildren<QObject *>();
    for (const QObject *object : all)
        if (object->inherits("QQuickPopup"))
            made << QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName();
    return made;
}

} // namespace kestrune::test
