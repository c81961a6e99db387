#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// An invisible stop on the window's Tab chain that tells which way the keyboard came in, for a
// view that moves the focus on inside itself (the transcript: the answer in view nearest the
// side it was entered from). Main thread.
class FocusEntry : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit FocusEntry(QQuickItem *parent = nullptr);

Q_SIGNALS:
    // Tab (`backward` false) or Shift+Tab reached the entry; any other focus, by a click or
    // by code, is reported with `byKeyboard` false.
    void entered(bool backward, bool byKeyboard);

protected:
    void focusInEvent(QFocusEvent *event) override;
};

} // namespace kestrune
