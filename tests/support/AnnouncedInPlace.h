#pragma once

#include "support/ReaderListening.h"

#include <QList>
#include <QPointer>
#include <QQuickWindow>

class QAccessibleEvent;

namespace kestrune::test {

// What a screen reader that keeps its own copy of the tree learns from creation events, on the
// offscreen platform, which has no accessibility bridge. The bridge tells a reader of a new object
// as a child of the object's parent at that moment, and of an object with no parent yet it tells
// nothing. While one lives, items announce themselves as they do when a reader listens, and it
// keeps the objects announced as children of a row that lay in `window`. One at a time.
class AnnouncedInPlace {
public:
    explicit AnnouncedInPlace(QQuickWindow *window);
    ~AnnouncedInPlace();
    AnnouncedInPlace(const AnnouncedInPlace &) = delete;
    AnnouncedInPlace &operator=(const AnnouncedInPlace &) = delete;

    // Whether a reader listening would have the platform send it events at all: false where the
    // platform gives no way to say so.
    bool listening() const;
    // Whether `object` was announced as a child of a row in the window.
    bool placed(const QObject *object) const;

private:
    static void heard(QAccessibleEvent *event);

    ReaderListening m_listening;
    static inline QPointer<QQuickWindow> s_window;
    static inline QList<QPointer<QObject>> s_placed;
};

} // namespace kestrune::test
