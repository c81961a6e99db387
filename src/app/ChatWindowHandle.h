#pragma once

#include <QUuid>
#include <optional>

class QWindow;

namespace kestrune {

// What the window routing needs of one chat window's controller.
class ChatWindowHandle {
public:
    virtual ~ChatWindowHandle() = default;
    // The conversation the window shows: the one given at creation, or for a new chat the one
    // its first send started; none before that.
    virtual std::optional<QUuid> sessionId() const = 0;
    virtual QWindow *window() const = 0;
    // Puts the window on screen, raises it and gives it the focus.
    virtual void showWindow() = 0;
};

} // namespace kestrune
