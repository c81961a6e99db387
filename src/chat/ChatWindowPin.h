#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The chat header's pin: whether chat windows stay on top, one setting for every chat window.
// Main thread.
class ChatWindowPin : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its pin")
    Q_PROPERTY(bool pinned READ isPinned NOTIFY pinnedChanged)

public:
    explicit ChatWindowPin(QObject *parent = nullptr);

    bool isPinned() const;
    // Flips the setting and tells every chat window.
    Q_INVOKABLE void toggle();

Q_SIGNALS:
    void pinnedChanged();
};

} // namespace kestrune
