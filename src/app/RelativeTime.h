#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// "just now", "5 min ago", "2 hr ago", "3 days ago", "in under a minute", "in 4 min": how long
// ago an instant was, in the short style of a list row. For QML a singleton whose `now` moves every half minute;
// a binding `RelativeTime.describe(then, RelativeTime.now)` keeps itself current.
class RelativeTime : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)

public:
    static QString text(const QDateTime &then, const QDateTime &now);

    static RelativeTime *create(QQmlEngine *, QJSEngine *);
    explicit RelativeTime(QObject *parent); // no default: QML must use create()

    QDateTime now() const { return m_now; }
    Q_INVOKABLE QString describe(const QDateTime &then, const QDateTime &now) const { return text(then, now); }
    // Moves `now` at once (a view coming on screen), not only at the next tick.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void nowChanged();

private:
    QDateTime m_now;
    QTimer m_tick;
};

} // namespace kestrune
