#pragma once

#include "support/ReaderListening.h"

#include <QStringList>

namespace kestrune::test {

// What Qt tells a screen reader of windows showing, windows taking the keys and controls taking
// the focus, in the order it tells it: "showing <window title>", "active <window title>" and
// "focus <control name>". While one lives, Qt's accessibility is on, as with a screen reader on
// the bus; one at a time.
class ReaderOrder {
public:
    ReaderOrder();
    ~ReaderOrder();
    ReaderOrder(const ReaderOrder &) = delete;
    ReaderOrder &operator=(const ReaderOrder &) = delete;

    const QStringList &told() const { return m_told; }
    // Whether both were told, the window's activation before the control's focus.
    bool activeFirst(const QString &title, const QString &control) const;

private:
    QStringList m_told;
    ReaderListening m_listening;
};

} // namespace kestrune::test
