#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class QQuickWindow;

namespace kestrune {

// Where the keys were before an action, kept so that they land on a control after its outcome:
// the control itself while it is still shown, else, in the nearest part around it still shown
// (its list, then its pane), the nearest control after it in the Tab chain, then before it, then
// the part's first control; else the window's first control. Never on nothing.
class KeysPlace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by Outcomes.remember")
public:
    explicit KeysPlace(QQuickItem *control, QObject *parent = nullptr);

    // The control the keys were on, or null once it is gone.
    Q_INVOKABLE QQuickItem *control() const;
    // The keys put back by the rule above, for `reason` (which decides whether the ring shows),
    // unless a control has them already (a dialog's button, a control chosen since) and not
    // `always`. The control they landed on, or null when the window is gone.
    Q_INVOKABLE QQuickItem *restore(int reason, bool always = false);
    // Where restore() would put the keys now.
    QQuickItem *landing() const;

private:
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_control;
    QList<QPointer<QQuickItem>> m_after;
    QList<QPointer<QQuickItem>> m_before;
    QList<QPointer<QQuickItem>> m_around; // the nearest first
};

// The one way an action's outcome is said and where the keys go after it. say() gives the words
// to the notification of the item's window, made the first time it is needed: a screen reader
// says it as it shows, a moment after the focus change the same turn made (SpokenNotice).
class Outcomes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static Outcomes *create(QQmlEngine *, QJSEngine *);

    // Said in `from`'s window; nothing when `words` is empty or `from` is in no window.
    Q_INVOKABLE static void say(QQuickItem *from, const QString &words);
    // Where the keys are (`control`, the one that has them) and what is around it, kept for later.
    Q_INVOKABLE static kestrune::KeysPlace *remember(QQuickItem *control);
    // The keys put back after an outcome (KeysPlace::restore) and the outcome said.
    Q_INVOKABLE static void tell(kestrune::KeysPlace *place, QQuickItem *from, const QString &words);
    // The notification of `window` (an item named "outcomeNotice" in it), made when `make` and
    // there is none yet.
    static QQuickItem *notice(QQuickWindow *window, QQuickItem *context, bool make);
    // Whether `item` is in `window`'s scene and shown.
    static bool shown(const QQuickItem *item, const QQuickWindow *window);
    // Whether the keys can go to `item`: a control shown in `window`, enabled, on the Tab chain.
    static bool takesKeys(const QQuickItem *item, const QQuickWindow *window);

private:
    Outcomes() = default;
};

} // namespace kestrune
