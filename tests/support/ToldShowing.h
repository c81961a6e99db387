#pragma once

#include "support/ReaderListening.h"

#include <QHash>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>

namespace kestrune::test {

// A screen reader's copy of whether each element of a window shows and is visible, as the bus
// keeps it: both learnt when the element is made (Qt sends its state along) or when the reader
// meets it walking the tree, and after that only "showing" changed, when the application says
// the element shows or hides. An element shows to the reader when both hold. One at a time.
class ToldShowing {
public:
    ToldShowing();
    ~ToldShowing();
    ToldShowing(const ToldShowing &) = delete;
    ToldShowing &operator=(const ToldShowing &) = delete;

    // Walks `window`'s tree as a reader that reads it whole, learning each element it meets.
    void meet(QQuickWindow *window) const;
    // The elements of `roles` in `window`'s tree whose copy says otherwise than the window does
    // now, each as "Role name: shows/hidden in the copy"; empty when the copy holds.
    QStringList wrong(QQuickWindow *window, const QList<QAccessible::Role> &roles) const;

private:
    static void heard(QAccessibleEvent *event);
    static bool shows(QAccessibleInterface *node);
    static void learn(QAccessibleInterface *node);

    ReaderListening m_listening;
    struct Copy {
        QPointer<QObject> object; // an address freed and taken again is another element
        bool showing = false;
        bool visible = false;
    };
    static inline QHash<const QObject *, Copy> s_copy;
};

} // namespace kestrune::test
