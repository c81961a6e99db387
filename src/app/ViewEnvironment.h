#pragma once

#include "core/SettingsKeys.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// What the views read of the world they are drawn in: whether tooltips show, which symbols are
// bundled, and their delays scaled like every other wait (tests shorten them).
class ViewEnvironment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static ViewEnvironment *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE bool tooltipsEnabled() const;
    // Whether the symbol is among the bundled ones, so a view can draw a stand-in instead.
    Q_INVOKABLE bool hasSymbol(const QString &name) const;
    // A delay of the views in milliseconds, scaled.
    Q_INVOKABLE int scaled(int milliseconds) const;

    static inline const QString tooltipsEnabledKey = QString(SettingsKeys::tooltipsEnabled);

private:
    ViewEnvironment() = default;
};

} // namespace kestrune
