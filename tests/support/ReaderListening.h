#pragma once

#include <QAccessible>

namespace kestrune::test {

// While one lives, Qt's accessibility is on as when a screen reader listens on the bus (also on
// the offscreen platform, which has no bridge and otherwise sends no event at all), and every
// event goes to `handler`. One at a time.
class ReaderListening {
public:
    explicit ReaderListening(QAccessible::UpdateHandler handler);
    ~ReaderListening();
    ReaderListening(const ReaderListening &) = delete;
    ReaderListening &operator=(const ReaderListening &) = delete;
};

} // namespace kestrune::test
